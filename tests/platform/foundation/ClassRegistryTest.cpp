/*
 * Tests a registry that creates objects by class name. One name can hold several factories, one
 * per argument list, and create picks the factory whose arguments and base type match, or returns
 * null if none does. A name may carry the executable name and a dot as a prefix; that executable
 * name comes from the main bundle unless set explicitly. A class may also hold named operations
 * that take and return JSON. The tests also cover a factory that creates another class,
 * registration from several threads, and the process-wide shared instance.
 */
#include "platform/foundation/ClassRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/SourceDir.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using json = nlohmann::json;

struct Engine {
  std::string name;
};
struct Rect {
  double x, y, width, height;
};

// The base type the factories create. Its fields record which factory ran and what it was given.
struct Plugin {
  virtual ~Plugin() = default;
  std::string shape;
  std::shared_ptr<Engine> engine;
  Rect frame{};
};
// A second polymorphic base, unrelated to Plugin, for asking create for a base type that no
// factory of the name produces.
struct OtherBase {
  virtual ~OtherBase() = default;
};

// Registers three factories under the single name Foo, told apart by their argument lists: no
// arguments, a shared Engine pointer, and a Rect taken by const reference.
void registerFoo(ClassRegistry& registry) {
  registry.registerFactory<Plugin>("Foo", [] {
    auto plugin = std::make_shared<Plugin>();
    plugin->shape = "plain";
    return plugin;
  });
  registry.registerFactory<Plugin, std::shared_ptr<Engine>>(
      "Foo", [](std::shared_ptr<Engine> engine) {
        auto plugin = std::make_shared<Plugin>();
        plugin->shape = "with an engine";
        plugin->engine = std::move(engine);
        return plugin;
      });
  registry.registerFactory<Plugin, const Rect&>("Foo", [](const Rect& frame) {
    auto plugin = std::make_shared<Plugin>();
    plugin->shape = "with a frame";
    plugin->frame = frame;
    return plugin;
  });
}

TEST(ClassRegistryTest, OneClassHasSeveralShapes) {
  ClassRegistry registry;
  registerFoo(registry);
  auto engine = std::make_shared<Engine>(Engine{"wk"});

  std::shared_ptr<Plugin> plain = registry.create<Plugin>("Foo");
  std::shared_ptr<Plugin> withEngine = registry.create<Plugin>("Foo", engine);
  // The type of each argument picks the factory, so a Rect temporary reaches the const Rect& one.
  std::shared_ptr<Plugin> withFrame = registry.create<Plugin>("Foo", Rect{1, 2, 320, 480});

  ASSERT_TRUE(plain && withEngine && withFrame);
  EXPECT_EQ(plain->shape, "plain");
  EXPECT_EQ(withEngine->shape, "with an engine");
  EXPECT_EQ(withEngine->engine, engine);
  EXPECT_EQ(withFrame->shape, "with a frame");
  EXPECT_EQ(withFrame->frame.height, 480);
  EXPECT_NE(registry.create<Plugin>("Foo"), plain);  // a new instance each time
  // hasFactory with Rect finds the factory registered with const Rect&, so const and reference on
  // a parameter do not change the match.
  EXPECT_TRUE((registry.hasFactory<Plugin, Rect>("Foo")));
}

TEST(ClassRegistryTest, UnknownClassesAndShapesGiveNothing) {
  ClassRegistry registry;
  registry.registerFactory<Plugin>("PlainOnly", [] { return std::make_shared<Plugin>(); });

  // Each look-up fails for its own reason: an unknown name, different case, an argument list with
  // no factory, and a base type with no factory.
  EXPECT_EQ(registry.create<Plugin>("Missing"), nullptr);
  EXPECT_EQ(registry.create<Plugin>("plainonly"), nullptr);  // names are exact
  EXPECT_EQ(registry.create<Plugin>("PlainOnly", Rect{}), nullptr);
  EXPECT_EQ(registry.create<Plugin>("PlainOnly", std::make_shared<Engine>()), nullptr);
  EXPECT_EQ(registry.create<OtherBase>("PlainOnly"), nullptr);
  EXPECT_FALSE((registry.hasFactory<Plugin, Rect>("PlainOnly")));
  EXPECT_FALSE(registry.hasClass("Missing"));
  EXPECT_TRUE(registry.hasClass("PlainOnly"));

  // After unregisterClass, both hasClass and create fail for the name.
  registry.unregisterClass("PlainOnly");
  EXPECT_FALSE(registry.hasClass("PlainOnly"));
  EXPECT_EQ(registry.create<Plugin>("PlainOnly"), nullptr);
}

TEST(ClassRegistryTest, ExecutableQualifiedNamesFindTheClass) {
  ClassRegistry registry;
  registerFoo(registry);
  registry.setExecutableName("MyApp");

  struct Case {
    std::string name;
    bool found;
  };
  // The prefix is removed only when it is exactly the executable name followed by a dot and a
  // non-empty class name. MyApp.Foo finds Foo; Other.Foo, MyApp., .Foo, MyAppFoo and a doubled
  // prefix do not.
  const Case cases[] = {
      {"Foo", true},       {"MyApp.Foo", true}, {"Other.Foo", false},       {"MyApp.", false},
      {"MyAppFoo", false}, {".Foo", false},     {"MyApp.MyApp.Foo", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.create<Plugin>(c.name) != nullptr, c.found) << c.name;
    EXPECT_EQ(registry.hasClass(c.name), c.found) << c.name;
  }
}

// The main bundle is replaced by the fixture, whose executable is MyApp, and restored at the end
// because it is shared by the whole process.
TEST(ClassRegistryTest, TheExecutableNameComesFromTheMainBundleUnlessSet) {
  ScopedTestHome home;
  std::string previousMain;
  if (auto main = Bundle::mainBundle()) previousMain = main->bundlePath();
  fs::path bundle = fs::path(home.path()) / "Demo.app";
  fs::copy(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/foundation/bundle", bundle,
           fs::copy_options::recursive);
  ASSERT_TRUE(Bundle::setMainBundlePath(bundle.string()));

  ClassRegistry registry;
  registerFoo(registry);
  EXPECT_EQ(registry.executableName(), "MyApp");
  EXPECT_TRUE(registry.create<Plugin>("MyApp.Foo"));

  // A name set explicitly replaces the one taken from the bundle, so the old prefix stops
  // matching.
  registry.setExecutableName("Shell");
  EXPECT_FALSE(registry.create<Plugin>("MyApp.Foo"));
  EXPECT_TRUE(registry.create<Plugin>("Shell.Foo"));

  Bundle::setMainBundlePath(previousMain);
}

TEST(ClassRegistryTest, ClassOperationsAreCalledByName) {
  ClassRegistry registry;
  registry.setExecutableName("MyApp");
  // Operations are stored per class name and take one JSON argument. Registering one makes
  // hasClass true even though the class has no factory.
  registry.registerOperation("OVNFile", "pathFor", [](const json& argument) {
    return json("/files/" + argument.get<std::string>());
  });

  EXPECT_TRUE(registry.hasClass("OVNFile"));
  EXPECT_TRUE(registry.hasOperation("OVNFile", "pathFor"));
  EXPECT_EQ(registry.callOperation("OVNFile", "pathFor", "a.txt"), json("/files/a.txt"));
  EXPECT_EQ(registry.callOperation("MyApp.OVNFile", "pathFor", "b"), json("/files/b"));
  // An unknown operation or an unknown class gives nullopt.
  EXPECT_EQ(registry.callOperation("OVNFile", "other"), std::nullopt);
  EXPECT_EQ(registry.callOperation("Missing", "pathFor"), std::nullopt);
  EXPECT_EQ(registry.create<Plugin>("OVNFile"), nullptr);  // operations only, no factory
}

TEST(ClassRegistryTest, AFactoryMayCreateOtherClassesByName) {
  ClassRegistry registry;
  registerFoo(registry);
  // The factory calls create on the same registry while that registry is creating Wrapper, so
  // create must not hold a lock that blocks this nested call.
  registry.registerFactory<Plugin>("Wrapper", [&registry] {
    return registry.create<Plugin>("Foo", Rect{0, 0, 10, 10});
  });
  std::shared_ptr<Plugin> plugin = registry.create<Plugin>("Wrapper");
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->shape, "with a frame");
}

// Four threads each register 50 distinct names, C0_0 through C3_49, and create each one right
// after registering it, all on the same registry.
TEST(ClassRegistryTest, RegistrationAndCreationFromSeveralThreads) {
  ClassRegistry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < 50; ++i) {
        std::string name = "C" + std::to_string(t) + "_" + std::to_string(i);
        registry.registerFactory<Plugin>(name, [] { return std::make_shared<Plugin>(); });
        EXPECT_TRUE(registry.create<Plugin>(name));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(registry.hasClass("C3_49"));
}

// shared() returns the same object on every call. The test removes its class again so the shared
// registry is left as it was.
TEST(ClassRegistryTest, TheSharedRegistryIsOneInstance) {
  EXPECT_EQ(&ClassRegistry::shared(), &ClassRegistry::shared());
  ClassRegistry::shared().registerFactory<Plugin>("ClassRegistryTestShared",
                                                  [] { return std::make_shared<Plugin>(); });
  EXPECT_TRUE(ClassRegistry::shared().create<Plugin>("ClassRegistryTestShared"));
  ClassRegistry::shared().unregisterClass("ClassRegistryTestShared");
  EXPECT_FALSE(ClassRegistry::shared().hasClass("ClassRegistryTestShared"));
}

}  // namespace
}  // namespace platform
