#pragma once
// Commands taken on <prefix>/command and their answers on <prefix>/reply:
//   {"id": 17, "command": "start"}                 "discard": true drops unsaved data of the last
//   run
//   {"id": "a", "command": "stop"}
//   {"id": 18, "command": "save"}                  into the window's save folder, named by time
//   {"id": 19, "command": "annotate", "text": "charge 4711"}
// Every command is answered with its id: {"id": 17, "command": "start", "ok": true, "result": ...}
// or {"id": 17, "command": "start", "ok": false, "error": "a dialog is open"}.

#include <optional>
#include <string>
#include <string_view>

namespace pyrolog::publish {

struct RemoteCommand {
    std::string idJson = "null"; // the id as the sender gave it, as JSON
    std::string command;         // start, stop, save, annotate
    std::string text;            // annotate: the annotation
    bool discard = false;        // start: unsaved data of the last run may go
};

struct CommandReply {
    std::string idJson = "null";
    std::string command;
    bool ok = false;
    std::string text; // the result, or why the command was refused or failed
    std::string file; // save: the recording written
};

// Longest annotation taken from a command, in bytes.
inline constexpr size_t maxRemoteAnnotation = 4000;

// The command in a message, or none with `error` saying what is wrong with it; `command` keeps
// the id (and the command's name) when they could be read, for the error's reply.
std::optional<RemoteCommand> parseCommand(std::string_view payload, RemoteCommand& command,
                                          std::string& error);

std::string replyPayload(const CommandReply& reply);
CommandReply refusal(const RemoteCommand& command, const std::string& reason);
CommandReply success(const RemoteCommand& command, const std::string& result);

} // namespace pyrolog::publish
