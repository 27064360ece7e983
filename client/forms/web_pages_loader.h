#pragma once
// Loading liborvane-webpages.so, once per process, the first time a page is shown.

#include <QString>

#include "web_page_view.h"

namespace forms {

// The plugin's factory, loaded at the first call; nullptr when the plugin is missing or does not
// load, or when the engine has failed in this process. The plugin is looked for at
// $ORVANE_WEBPAGES_PLUGIN when set, else beside the installed client's libraries
// (<prefix>/<libdir>/lumafon/), else in the build tree.
WebPageViewFactory* WebPages();
// The engine cannot run here (its render process failed): later pages take the fallback at once.
void WebPagesFailed();
// Where the plugin was looked for last, and why it did not load (for the log and the tests).
QString WebPagesProblem();

}  // namespace forms
