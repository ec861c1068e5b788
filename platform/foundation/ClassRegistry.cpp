/*
 * Every lookup goes through findLocked under the one mutex, which tries the exact name first and
 * then the name with an executable prefix removed. An operation is copied out under the lock and
 * run after the lock is released, so it may call the registry again without deadlocking.
 */
#include "platform/foundation/ClassRegistry.h"

#include "platform/foundation/Bundle.h"

namespace platform {

ClassRegistry& ClassRegistry::shared() {
  static ClassRegistry registry;
  return registry;
}

// A name set explicitly wins. Otherwise the main bundle's CFBundleExecutable is read on every
// call, so a bundle installed later is seen. The answer is empty when neither exists.
std::string ClassRegistry::executableNameLocked() const {
  if (!executableName_.empty()) return executableName_;
  std::shared_ptr<Bundle> bundle = Bundle::mainBundle();
  if (!bundle) return {};
  return bundle->executableName().value_or(std::string());
}

const ClassRegistry::Entry* ClassRegistry::findLocked(const std::string& className) const {
  auto it = classes_.find(className);
  if (it != classes_.end()) return &it->second;
  // "<executable>.<Name>" names the class "Name" of this application.
  std::string executable = executableNameLocked();
  // For executable "Demo", "Demo.Foo" looks up "Foo", while "Demo." fails the length check and
  // "DemoFoo" fails the dot check. A class registered under the full qualified name is found
  // first, by the exact lookup above.
  if (executable.empty() || className.size() <= executable.size() + 1 ||
      className.compare(0, executable.size(), executable) != 0 ||
      className[executable.size()] != '.') {
    return nullptr;
  }
  it = classes_.find(className.substr(executable.size() + 1));
  return it == classes_.end() ? nullptr : &it->second;
}

bool ClassRegistry::hasClass(const std::string& className) const {
  std::lock_guard lock(mutex_);
  return findLocked(className) != nullptr;
}

void ClassRegistry::registerOperation(const std::string& className,
                                      const std::string& operationName, Operation operation) {
  // An empty function is ignored, so every stored operation can be called.
  if (!operation) return;
  std::lock_guard lock(mutex_);
  classes_[className].operations[operationName] = std::move(operation);
}

bool ClassRegistry::hasOperation(const std::string& className,
                                 const std::string& operationName) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = findLocked(className);
  return entry && entry->operations.count(operationName) > 0;
}

std::optional<nlohmann::json> ClassRegistry::callOperation(const std::string& className,
                                                           const std::string& operationName,
                                                           const nlohmann::json& argument) const {
  Operation operation;
  {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLocked(className);
    if (!entry) return std::nullopt;
    auto it = entry->operations.find(operationName);
    if (it == entry->operations.end()) return std::nullopt;
    // The operation is copied so the lock can be released before the call. Unregistering the class
    // meanwhile does not affect this run.
    operation = it->second;
  }
  return operation(argument);
}

void ClassRegistry::unregisterClass(const std::string& className) {
  std::lock_guard lock(mutex_);
  classes_.erase(className);
}

void ClassRegistry::setExecutableName(const std::string& name) {
  std::lock_guard lock(mutex_);
  executableName_ = name;
}

std::string ClassRegistry::executableName() const {
  std::lock_guard lock(mutex_);
  return executableNameLocked();
}

}  // namespace platform
