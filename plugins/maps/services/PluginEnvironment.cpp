/*
 * Answers the environment bridge commands. actionFor binds four command names to handlers and
 * passes any other name to the base plugin. isAvailable and getLicenseInfo hop from a
 * high-priority global queue to the main thread, read the host settings, bundle or licence text
 * there, and reply through the command delegate. setBackGroundColor checks its argument on the
 * calling thread, posts the colour to the page layer on the main thread and replies from the
 * global queue. queue_ is set by pluginInitialize, and each handler that needs it calls
 * pluginInitialize first when it has not run.
 */
#include "plugins/maps/services/PluginEnvironment.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapServices.h"
#include "platform/ui/AlertController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/page/MyPluginLayer.h"
#include "plugins/maps/services/PluginLayerLookup.h"

using nlohmann::json;

OVNPlugin::Action PluginEnvironment::actionFor(const std::string& name) {
  static const ActionTable<PluginEnvironment> table = {
      {"isAvailable", &PluginEnvironment::isAvailable},
      {"setBackGroundColor", &PluginEnvironment::setBackGroundColor},
      {"getLicenseInfo", &PluginEnvironment::getLicenseInfo},
      {"setEnv", &PluginEnvironment::setEnv},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void PluginEnvironment::pluginInitialize() {
  queue_ = &platform::GlobalQueue::highPriority();
}

void PluginEnvironment::send(const Command& command, std::shared_ptr<OVNPluginResult> result) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(std::move(result), command->callbackId());
}

bool PluginEnvironment::isAcceptableAppName(const std::string& name) {
  // The pattern is compiled again on every call; with PCRE2_CASELESS the a-z and A-Z ranges
  // overlap.
  static constexpr char kPattern[] = "^[a-zA-Z0-9$@$!%*?&#^\\-_.\\s+]+$";
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS,
                    &errorCode, &errorOffset, nullptr),
      pcre2_code_free);
  // A pattern that fails to compile makes every name unacceptable.
  if (!code) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), pcre2_match_data_free);
  // The whole name, its end included: "$" alone would also let a name end in a
  // line break.
  int found = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                          PCRE2_ENDANCHORED, match.get(), nullptr);
  // pcre2_match gives a positive count on a match and a negative code on no match or on an error,
  // so a matching error also reads as unacceptable.
  return found > 0;
}

void PluginEnvironment::showMissingKeyAlert() {
  auto host = viewController();
  if (!host) return;
  PluginUtil::showMissingKeyAlert(*host);
}

void PluginEnvironment::isAvailable(Command command) {
  if (!queue_) pluginInitialize();
  auto self = std::static_pointer_cast<PluginEnvironment>(shared_from_this());
  queue_->async([self, command] {
    // The host's settings and the main bundle belong to the main thread: read there.
    platform::MainQueue::post([self, command] {
      json settings = json::object();
      // Settings come from the host view controller first, then from the command delegate; with
      // neither, an empty object is checked for the key.
      if (auto host = self->viewController()) {
        settings = host->settings();
      } else if (auto delegate = self->commandDelegate()) {
        settings = delegate->settings().value_or(json::object());
      }
      // With no key, only the alert is shown and this command gets no reply.
      if (!PluginUtil::mapsAPIKey(settings)) {
        self->showMissingKeyAlert();
        return;
      }
      auto bundle = platform::Bundle::mainBundle();
      auto executable =
          bundle ? bundle->objectForInfoDictionaryKey("CFBundleExecutable") : std::nullopt;
      // A missing bundle, a missing entry and a non-string entry all give the same error.
      if (!executable || !executable->is_string()) {
        self->send(command, OVNPluginResult::resultWithStatusMessageAsString(
                                OVNCommandStatusError, kNoExecutableMessage));
        return;
      }
      if (isAcceptableAppName(executable->get<std::string>())) {
        self->send(command, OVNPluginResult::resultWithStatus(OVNCommandStatusOK));
      } else {
        self->send(command, OVNPluginResult::resultWithStatusMessageAsString(
                                OVNCommandStatusError,
                                PluginUtil::PGM_LOCALIZATION("APP_NAME_ERROR_MESSAGE")));
      }
    });
  });
}

void PluginEnvironment::setBackGroundColor(Command command) {
  // With no argument the default null fails the array test. For example, [255, 0, 0, 1] passes,
  // while [255, 0, 0] or ["255", 0, 0, 1] get kColorMessage.
  json rgba = command->argumentAtIndex(0, json(nullptr));
  bool fourNumbers =
      rgba.is_array() && rgba.size() == 4 &&
      std::all_of(rgba.begin(), rgba.end(), [](const json& v) { return v.is_number(); });
  if (!fourNumbers) {
    send(command,
         OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, kColorMessage));
    return;
  }
  if (!queue_) pluginInitialize();
  auto self = std::static_pointer_cast<PluginEnvironment>(shared_from_this());
  queue_->async([self, command, rgba] {
    platform::MainQueue::post([self, rgba] {
      if (auto layer = entryServicePluginLayer(*self)) {
        layer->setBackgroundColor(parsePluginColor(rgba));
      }
    });
    // The OK is sent from the global queue right after posting, without waiting for the colour,
    // and it is sent even when no page layer is found.
    self->send(command, OVNPluginResult::resultWithStatus(OVNCommandStatusOK));
  });
}

void PluginEnvironment::getLicenseInfo(Command command) {
  if (!queue_) pluginInitialize();
  auto self = std::static_pointer_cast<PluginEnvironment>(shared_from_this());
  queue_->async([self, command] {
    platform::MainQueue::post([self, command] {
      self->send(command, OVNPluginResult::resultWithStatusMessageAsString(
                              OVNCommandStatusOK, platform::MapServices::openSourceLicenseInfo()));
    });
  });
}

void PluginEnvironment::setEnv(Command command) {
  // The arguments are not read; the reply is always OK.
  send(command, OVNPluginResult::resultWithStatus(OVNCommandStatusOK));
}
