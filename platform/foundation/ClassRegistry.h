#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace platform {

// Classes by name. The system makes plugins, engines and delegates from class names found in
// text (config.xml, preferences); only classes registered here can be made, so outside text
// never reaches anything else.
//
// A class has factories of several shapes, told apart by their signature: "plain"
// (no arguments), "with an engine" (the web view engine), "with a frame" (a rect), ...
// and named class operations (json in, json out). The registry is filled by explicit
// registerXxxClasses() calls from main() and the test mains, never by static initialisers.
//
// A name "<executable>.<Name>", where <executable> is the application's executable name,
// finds the class "Name". Thread-safe.
class ClassRegistry {
 public:
  using Operation = std::function<nlohmann::json(const nlohmann::json&)>;

  static ClassRegistry& shared();

  // Registers (or replaces) the factory of one shape, named by its template arguments:
  // registerFactory<Plugin, std::shared_ptr<WebViewEngine>>("Foo", [](auto engine) {...}).
  // Arguments are keyed by their decayed types: a factory taking `const Rect&` is found by
  // create<Base>(name, rect).
  template <class Base, class... Args>
  void registerFactory(
      const std::string& className,
      std::type_identity_t<std::function<std::shared_ptr<Base>(Args...)>> factory) {
    if (!factory) return;
    Factory<Base, std::decay_t<Args>...> stored =
        [f = std::move(factory)](std::decay_t<Args>... args) -> std::shared_ptr<Base> {
      return f(std::move(args)...);
    };
    std::lock_guard lock(mutex_);
    classes_[className].factories[std::type_index(typeid(stored))] = std::move(stored);
  }

  // Makes an instance of `className` with the factory of the shape <Base, decayed Args...>.
  // nullptr when the class is unknown, it has no factory of that shape, or the factory
  // answers nothing. Exceptions of the factory propagate to the caller.
  // Arguments are matched by type exactly: pass the engine as the type it was registered
  // with (or name the argument types explicitly: create<Base, std::shared_ptr<Engine>>).
  template <class Base, class... Args>
  std::shared_ptr<Base> create(const std::string& className, Args&&... args) const {
    using Stored = Factory<Base, std::decay_t<Args>...>;
    Stored factory;
    {
      std::lock_guard lock(mutex_);
      const Entry* entry = findLocked(className);
      if (!entry) return nullptr;
      auto it = entry->factories.find(std::type_index(typeid(Stored)));
      if (it == entry->factories.end()) return nullptr;
      factory = std::any_cast<Stored>(it->second);
    }
    // Called outside the lock: a factory may itself make classes by name.
    return factory(std::forward<Args>(args)...);
  }

  // Whether a factory of that shape is registered for the class.
  template <class Base, class... Args>
  bool hasFactory(const std::string& className) const {
    using Stored = Factory<Base, std::decay_t<Args>...>;
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(className);
    return entry && entry->factories.count(std::type_index(typeid(Stored))) > 0;
  }

  bool hasClass(const std::string& className) const;

  // Class operations asked by name.
  void registerOperation(const std::string& className, const std::string& operationName,
                         Operation operation);
  bool hasOperation(const std::string& className, const std::string& operationName) const;
  // The operation's answer, or nothing when the class or the operation is unknown.
  std::optional<nlohmann::json> callOperation(const std::string& className,
                                              const std::string& operationName,
                                              const nlohmann::json& argument = nullptr) const;

  // Test helper: removes a class with all its factories and operations.
  void unregisterClass(const std::string& className);

  // The executable name that qualified names may carry. When never set, the main bundle's
  // executable name ("CFBundleExecutable") is used. An empty name goes back to that.
  void setExecutableName(const std::string& name);
  std::string executableName() const;

 private:
  template <class Base, class... Args>
  using Factory = std::function<std::shared_ptr<Base>(Args...)>;

  struct Entry {
    std::unordered_map<std::type_index, std::any> factories;
    std::map<std::string, Operation> operations;
  };

  const Entry* findLocked(const std::string& className) const;
  std::string executableNameLocked() const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> classes_;
  std::string executableName_;
};

}  // namespace platform
