#pragma once

// For platform/desktop only: the GTK widget behind a web view. Nothing else includes GTK.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/web/WebView.h"

namespace platform {

// The WebKitWebView widget of the view; it lives as long as the view.
GtkWidget* gtkWidget(WebView& view);
WebKitWebView* webKitWebView(WebView& view);

// The one web context of the process, made on first use with its data and cache folders
// under the sandbox's Library (ephemeral when no home is set).
WebKitWebContext* sharedWebContext();

}  // namespace platform
