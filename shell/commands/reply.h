// What a command answers: its value as JSON text, or one error string.
#pragma once

#include <string>
#include <utility>

namespace ostrakon::commands {

struct CommandReply {
  bool ok = true;
  // The JSON text of the value when ok, else the error string itself.
  std::string body;

  static CommandReply value(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandReply null() { return {true, "null"}; }
  static CommandReply error(std::string message) { return {false, std::move(message)}; }

  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

}  // namespace ostrakon::commands
