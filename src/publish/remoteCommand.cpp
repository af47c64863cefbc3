/*
 * Reads a remote command from a message's JSON and writes the JSON reply to it. parseCommand fills
 * the caller's command step by step, so the id and the command name read before a check fails stay
 * there for the error's reply. replyPayload pastes that id in as JSON text it already is, and
 * refusal and success build the reply from a command.
 */
#include "publish/remoteCommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "publish/payload.h"

namespace pyrolog::publish {

std::optional<RemoteCommand> parseCommand(std::string_view payload, RemoteCommand& c,
                                          std::string& error) {
    // Reset first so no field of an earlier command survives; idJson is "null" until an id is
    // read.
    c = RemoteCommand{};
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(payload.data(), qsizetype(payload.size())), &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = "not JSON: " + parse.errorString().toStdString() + " at byte " +
                std::to_string(parse.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    // The id is kept as JSON text (a string quoted again, a number written again) so the reply can
    // insert it as it came; a missing or null id leaves "null".
    const QJsonValue id = o.value("id");
    if (id.isString()) {
        c.idJson.clear();
        appendJsonString(c.idJson, id.toString().toStdString());
    } else if (id.isDouble()) {
        c.idJson.clear();
        appendJsonNumber(c.idJson, id.toDouble());
    } else if (!id.isUndefined() && !id.isNull()) {
        error = "\"id\" must be a string or a number";
        return std::nullopt;
    }
    const QJsonValue command = o.value("command");
    if (!command.isString()) {
        error = "\"command\" is missing or not a string";
        return std::nullopt;
    }
    // The name is stored before it is checked, so the reply to an unknown command still names it.
    c.command = command.toString().toStdString();
    if (c.command == "annotate") {
        const QJsonValue text = o.value("text");
        if (!text.isString()) {
            error = "annotate needs \"text\", a string";
            return std::nullopt;
        }
        c.text = text.toString().toStdString();
        // The limit counts bytes of the UTF-8 text, not characters: 4000 ASCII letters pass, 1500
        // three-byte characters (4500 bytes) do not.
        if (c.text.size() > maxRemoteAnnotation) {
            error =
                "the annotation is longer than " + std::to_string(maxRemoteAnnotation) + " bytes";
            return std::nullopt;
        }
    } else if (c.command == "start") {
        const QJsonValue discard = o.value("discard");
        // A missing "discard" means false; anything other than a JSON boolean, even 0 or the
        // string "true", is refused.
        if (!discard.isUndefined() && !discard.isBool()) {
            error = "\"discard\" must be true or false";
            return std::nullopt;
        }
        c.discard = discard.toBool(false);
    } else if (c.command != "stop" && c.command != "save") {
        error = "unknown command \"" + c.command + "\" (start, stop, save or annotate)";
        return std::nullopt;
    }
    return c;
}

std::string replyPayload(const CommandReply& r) {
    // idJson goes in unquoted, so it must already be JSON: the "null" default or what parseCommand
    // wrote.
    std::string out = "{\"id\":" + r.idJson + ",\"command\":";
    // A command that could not be read is answered with "command":null.
    if (r.command.empty())
        out += "null";
    else
        appendJsonString(out, r.command);
    // The text is the result when ok and the error otherwise, under the key chosen here.
    out += r.ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":";
    appendJsonString(out, r.text);
    // The "file" key appears only when a file was set, as after a save.
    if (!r.file.empty()) {
        out += ",\"file\":";
        appendJsonString(out, r.file);
    }
    return out + "}";
}

CommandReply refusal(const RemoteCommand& c, const std::string& reason) {
    // The file stays empty, so the reply carries no "file" key.
    return {c.idJson, c.command, false, reason, {}};
}

CommandReply success(const RemoteCommand& c, const std::string& result) {
    return {c.idJson, c.command, true, result, {}};
}

} // namespace pyrolog::publish
