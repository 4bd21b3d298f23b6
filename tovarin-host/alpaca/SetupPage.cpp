#include "alpaca/SetupPage.h"

#include "alpaca/FocusPanel.h"
#include "services/Utf8Text.h"

namespace {

// Whatever bytes a port name or a reason holds, the page stays valid HTML.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : Utf8Text::repaired(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string linkText(const FocuserSnapshot& f) {
    if (f.connecting) return "connecting";
    if (f.connected) return f.moving ? "open, moving" : "open";
    return f.linkNote.empty() ? "closed" : "closed: " + f.linkNote;
}

std::string portLine(const SetupPage::Port& p) {
    std::string line = escaped(p.name);
    if (!p.device.empty() && p.device != p.name) line += " -&gt; " + escaped(p.device);
    if (p.usb) line += " (USB serial adapter)";
    if (p.stored) line = "<strong>" + line + " (stored)</strong>";
    return line;
}

}  // namespace

HttpResponse SetupPage::render(const FocuserSnapshot& focuser, const std::vector<Port>& ports,
                               const std::string& notice, const std::string& token,
                               Clock::TimePoint now) {
    const std::string action = Path;
    const std::string tokenInput = "<input type=\"hidden\" name=\"" + std::string(TokenField) +
                                   "\" value=\"" + escaped(token) + "\">\n";
    const bool closed = !focuser.connected && !focuser.connecting;
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
        "<title>Tovarin focuser setup</title></head>\n<body>\n<h1>Tovarin focuser</h1>\n";
    if (!notice.empty()) html += "<p id=\"notice\"><strong>" + escaped(notice) + "</strong></p>\n";
    html += "<table>\n<tr><th>Stored port</th><td id=\"port\">" + escaped(focuser.storedPort) +
            "</td></tr>\n<tr><th>Link</th><td id=\"link\">" + escaped(linkText(focuser)) +
            "</td></tr>\n<tr><th>Position</th><td id=\"position\">" +
            (focuser.connected ? std::to_string(focuser.position) : std::string("unknown")) +
            "</td></tr>\n";
    if (!focuser.moveNote.empty()) {
        html +=
            "<tr><th>Last move</th><td id=\"move\">" + escaped(focuser.moveNote) + "</td></tr>\n";
    }
    html += "</table>\n";

    html += "<h2>Serial ports of this machine</h2>\n";
    if (ports.empty()) {
        html += "<p id=\"ports\">None found.</p>\n";
    } else {
        html += "<ul id=\"ports\">\n";
        for (const auto& p : ports) html += "<li>" + portLine(p) + "</li>\n";
        html += "</ul>\n";
    }

    html += "<form id=\"store\" method=\"post\" action=\"" + action + "\">\n" + tokenInput +
            "<input type=\"hidden\" name=\"action\" value=\"store\">\n"
            "<label>Port <input name=\"port\" list=\"known-ports\" value=\"" +
            escaped(focuser.storedPort) + "\"" + (closed ? "" : " disabled") +
            "></label>\n<datalist id=\"known-ports\">";
    for (const auto& p : ports) html += "<option value=\"" + escaped(p.name) + "\">";
    html += "</datalist>\n<button type=\"submit\"" + std::string(closed ? "" : " disabled") +
            ">Store</button>\n";
    if (!closed) html += "<small>Disconnect to change the port.</small>\n";
    html += "</form>\n";

    const bool connect = closed;
    html += "<form id=\"link-form\" method=\"post\" action=\"" + action + "\">\n" + tokenInput +
            "<input type=\"hidden\" name=\"action\" value=\"" +
            (connect ? "connect" : "disconnect") + "\">\n<button type=\"submit\">" +
            (connect ? "Connect" : "Disconnect") + "</button>\n</form>\n";
    html += FocusPanel::html(focuser, "Tovarin focuser", now, action, tokenInput);
    html += "</body>\n</html>\n";

    HttpResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body = std::move(html);
    // The page shows the focuser as it is now; a cached copy would lie.
    r.headers.emplace_back("Cache-Control", "no-store");
    // No other site may frame it and have the user press its buttons.
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; form-action 'self'; frame-ancestors 'none'");
    return r;
}
