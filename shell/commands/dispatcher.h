// The window's command handler: every call from the interface arrives here
// by name with its arguments as JSON text. The few answers that need no
// engine are given at once on the calling thread; everything else runs on
// the command layer's pool.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "commands/layer.h"
#include "commands/reply.h"

namespace ostrakon::commands {

inline constexpr const char* kAppVersion = "0.3.9";
inline constexpr const char* kPlatformName = "linux";

using AnswerFn = std::function<void(CommandReply)>;

// The commands answered here at once, beside those of the command table.
std::vector<std::string_view> immediate_command_names();

// `answer` is called exactly once: before this returns for the immediate
// commands and for unparsable arguments, else later on a pool worker. A
// call the layer drops without answering is answered "invalid argument:
// blocking task join error: {}". Arguments are never logged.
void invoke_handler(CommandLayer& layer, std::string_view name, std::string_view args_json,
                    AnswerFn answer);

}  // namespace ostrakon::commands
