#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The name=value pairs of a query string or an
// application/x-www-form-urlencoded body, decoded ('+' is a space, %XX a
// byte). A pair without '=' has an empty value; a malformed escape is kept
// as written, so nothing a client sends is ever lost or refused here.
class FormFields {
public:
    static FormFields parse(const std::string& text);

    // The first value of `name`; GET parameter names match in any case, PUT
    // parameter names only exactly.
    std::optional<std::string> find(const std::string& name, bool anyCase) const;

private:
    std::vector<std::pair<std::string, std::string>> fields;
};

// The form encoding of a value, for links and redirects.
std::string formEncoded(const std::string& value);
