// The application's own scheme: ostrakon://app serves the embedded
// interface, and its bridge path takes the page's calls and routes them to
// the host's own plugins or to the command layer.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace ostrakon::host {

// The scheme's handler; `host_data` is the Host.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer host_data);

// Mail links as the page reads them: a JSON array of the URLs.
std::string urls_json(const std::vector<std::string>& urls);

}  // namespace ostrakon::host
