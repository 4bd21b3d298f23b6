/*
 * Builds the focuser setup pages as HTML strings and wraps them in responses that must not be
 * cached or framed. It keeps no state: a page comes only from the snapshot, ports, notice, token
 * and time passed in, so reloading is what shows a change. Both entry points append fragments in
 * document order, share the port list, and finish by moving the string into the response helper.
 * Helpers differ in what they return: the link text is plain and its callers escape it, while port
 * lines are finished HTML and must not be escaped again.
 */
#include "alpaca/SetupPage.h"

#include "alpaca/FocusPanel.h"
#include "services/Utf8Text.h"

namespace {

// Whatever bytes a port name or a reason holds, the page stays valid HTML.
std::string escaped(const std::string& text) {
    // Repair comes first, then one pass over the bytes. The five characters replaced are ASCII,
    // which never occurs inside a multi-byte UTF-8 sequence, so longer characters pass through
    // whole. A single pass also keeps the & of a new entity from being escaped again: a<b becomes
    // a&lt;b. Both quote marks are covered because results also go inside attribute values.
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

// Connecting is tested first, so it wins whatever the connected flag says. The note is raw text,
// so the result needs escaping before it enters a page.
std::string linkText(const FocuserSnapshot& f) {
    if (f.connecting) return "connecting";
    if (f.connected) return f.moving ? "open, moving" : "open";
    return f.linkNote.empty() ? "closed" : "closed: " + f.linkNote;
}

// As `tovarin-host ports` lists it, marked with the focusers that store it:
// `own` is the focuser whose page it is (none on the list of focusers).
std::string portLine(const SetupPage::Port& p, std::size_t own) {
    // The result is HTML: name and device are escaped here, and the arrow is already written as an
    // entity.
    std::string line = escaped(p.name);
    if (!p.device.empty() && p.device != p.name) line += " -&gt; " + escaped(p.device);
    if (p.usb) line += " (USB serial adapter)";
    bool mine = false;
    std::string others;
    // With own 0 and storedBy 0, 2, 3, the first sets mine and others becomes "2, 3". The comma in
    // it selects the plural, giving "(stored for focusers 2, 3)", and the whole line is then set
    // bold with "(stored)" at its end.
    for (std::size_t n : p.storedBy) {
        if (n == own) {
            mine = true;
        } else {
            others += (others.empty() ? "" : ", ") + std::to_string(n);
        }
    }
    if (!others.empty()) {
        line += " (stored for focuser" +
                std::string(others.find(',') == std::string::npos ? "" : "s") + " " + others + ")";
    }
    if (mine) line = "<strong>" + line + " (stored)</strong>";
    return line;
}

std::string portList(const std::vector<SetupPage::Port>& ports, std::size_t own) {
    std::string html = "<h2>Serial ports of this machine</h2>\n";
    if (ports.empty()) return html + "<p id=\"ports\">None found.</p>\n";
    html += "<ul id=\"ports\">\n";
    for (const auto& p : ports) html += "<li>" + portLine(p, own) + "</li>\n";
    return html + "</ul>\n";
}

HttpResponse page(std::string html) {
    HttpResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body = std::move(html);
    // The page shows the focuser as it is now; a cached copy would lie.
    r.headers.emplace_back("Cache-Control", "no-store");
    // No other site may frame it and have the user press its buttons.
    r.headers.emplace_back("X-Frame-Options", "DENY");
    // default-src 'none' also stops styles and images from loading, inline styles included, so
    // markup that relies on them needs this policy changed too. The other two directives do not
    // fall back to default-src and have to be named.
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; form-action 'self'; frame-ancestors 'none'");
    return r;
}

// Leaves the head element open: each page adds its own title and closes it.
constexpr char Head[] = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">";

}  // namespace

// For device 0 this must give the same text as the Path constant in the header.
std::string SetupPage::pathOf(std::size_t device) {
    return "/setup/v1/focuser/" + std::to_string(device) + "/setup";
}

HttpResponse SetupPage::render(const Shown& device, const std::vector<Port>& ports,
                               const std::string& notice, const std::string& token,
                               Clock::TimePoint now) {
    // The pointer defaults to null and is not checked here, so the caller must set it and keep the
    // snapshot alive during the call.
    const FocuserSnapshot& focuser = *device.focuser;
    const bool several = device.of > 1;
    const std::string action = pathOf(device.number);
    // Built once and put in each form, the panel's included, so that a post from any of them
    // carries the token.
    const std::string tokenInput = "<input type=\"hidden\" name=\"" + std::string(TokenField) +
                                   "\" value=\"" + escaped(token) + "\">\n";
    // An attempt still under way counts as not closed: the port is locked and the button offers
    // Disconnect.
    const bool closed = !focuser.connected && !focuser.connecting;
    const std::string title =
        several ? "Tovarin focuser " + std::to_string(device.number) : "Tovarin focuser";
    // The parentheses matter: they make the right side a std::string before Head is joined to it,
    // as two character arrays cannot be added.
    std::string html =
        Head + ("<title>" + title + " setup</title></head>\n<body>\n<h1>" + title + "</h1>\n");
    if (several) {
        html += "<p id=\"devices\">" + escaped(device.name) +
                ", one of this server's focusers: <a href=\"/setup\">all of them</a></p>\n";
    }
    if (!notice.empty()) html += "<p id=\"notice\"><strong>" + escaped(notice) + "</strong></p>\n";
    // The position is printed only while connected; otherwise the row says "unknown" rather than
    // give a number from the snapshot.
    html += "<table>\n<tr><th>Stored port</th><td id=\"port\">" + escaped(focuser.storedPort) +
            "</td></tr>\n" +
            (focuser.portNote.empty() ? std::string()
                                      : "<tr><th>Not stored</th><td id=\"port-note\">" +
                                            escaped(focuser.portNote) + "</td></tr>\n") +
            "<tr><th>Link</th><td id=\"link\">" + escaped(linkText(focuser)) +
            "</td></tr>\n<tr><th>Position</th><td id=\"position\">" +
            (focuser.connected ? std::to_string(focuser.position) : std::string("unknown")) +
            "</td></tr>\n";
    if (!focuser.moveNote.empty()) {
        html +=
            "<tr><th>Last move</th><td id=\"move\">" + escaped(focuser.moveNote) + "</td></tr>\n";
    }
    html += "</table>\n";
    html += portList(ports, device.number);

    // This form and the link form post to the same path, and the hidden action field tells them
    // apart. A browser leaves a disabled field out of what it sends, so the port goes along only
    // while the link is closed.
    html += "<form id=\"store\" method=\"post\" action=\"" + action + "\">\n" + tokenInput +
            "<input type=\"hidden\" name=\"action\" value=\"store\">\n"
            "<label>Port <input name=\"port\" list=\"known-ports\" value=\"" +
            escaped(focuser.storedPort) + "\"" + (closed ? "" : " disabled") +
            "></label>\n<datalist id=\"known-ports\">";
    // These are suggestions only: the field still accepts a port name that is not in the list.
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
    // The panel is given the device name as plain text, but the token input as finished HTML.
    html += FocusPanel::html(focuser, device.name, now, action, tokenInput);
    html += "</body>\n</html>\n";
    return page(std::move(html));
}

// Holds no forms, so it needs no token. Passing the device count to the port list as its own
// focuser relies on numbers running from 0: with three focusers, 0 to 2, the value 3 matches none
// and no port is set bold.
HttpResponse SetupPage::list(const std::vector<Shown>& devices, const std::vector<Port>& ports) {
    std::string html = Head + std::string(
                                  "<title>Tovarin focusers setup</title></head>\n<body>\n"
                                  "<h1>Tovarin focusers</h1>\n<table id=\"devices\">\n"
                                  "<tr><th>Focuser</th><th>Stored port</th><th>Link</th>"
                                  "<th>Position</th><th>Last move</th></tr>\n");
    // Each entry must have its snapshot set, as on a focuser's own page.
    for (const Shown& d : devices) {
        const FocuserSnapshot& f = *d.focuser;
        const std::string n = std::to_string(d.number);
        html += "<tr id=\"focuser-" + n + "\"><td><a href=\"" + pathOf(d.number) + "\">" + n +
                ": " + escaped(d.name) + "</a></td><td>" + escaped(f.storedPort) + "</td><td>" +
                escaped(linkText(f)) + "</td><td>" +
                (f.connected ? std::to_string(f.position) : std::string("unknown")) + "</td><td>" +
                escaped(f.moveNote) + "</td></tr>\n";
    }
    html += "</table>\n<p>Each focuser's page stores its port and connects it.</p>\n";
    // No focuser's own: every one that stores a port is named.
    html += portList(ports, devices.size());
    html += "</body>\n</html>\n";
    return page(std::move(html));
}
