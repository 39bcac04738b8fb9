// JSON text of the long list results written directly: the conversation and
// identity lists run to tens of thousands of rows, and building an ordered_json tree per
// row costs more than the query. The text is byte for byte what
// json::dump(to_json(list)) gives.
#pragma once

#include <string>
#include <vector>

#include "viewmodel/view_models.h"

namespace ostrakon::viewmodel {

std::string to_json_text(const std::vector<ConversationVm>& list);
std::string to_json_text(const std::vector<MessageVm>& list);
std::string to_json_text(const std::vector<IdentityVm>& list);

}  // namespace ostrakon::viewmodel
