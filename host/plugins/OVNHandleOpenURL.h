#pragma once

#include <optional>

#include "host/OVNPlugin.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"

// Hands the URL the application was opened with to the page's global handleOpenURL once a
// page has loaded. Only the last URL that arrives before the first load is handed over.
class OVNHandleOpenURL : public OVNPlugin {
 public:
  void pluginInitialize() override;

  void applicationLaunchedWithUrl(const platform::Notification& notification);
  void applicationPageDidLoad(const platform::Notification& notification);
  void processOpenUrl(const platform::Url& url, bool pageLoaded);

  const std::optional<platform::Url>& url() const { return url_; }
  void setUrl(std::optional<platform::Url> url) { url_ = std::move(url); }
  bool pageLoaded() const { return pageLoaded_; }
  void setPageLoaded(bool value) { pageLoaded_ = value; }

 private:
  std::optional<platform::Url> url_;
  bool pageLoaded_ = false;
  platform::ObservationToken openObserver_;
  platform::ObservationToken loadObserver_;
};
