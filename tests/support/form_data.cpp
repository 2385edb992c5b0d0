/*
 * Splits a multipart/form-data body into its parts by searching for the boundary named in the
 * Content-Type header. For each part it reads the header lines first, then takes everything up to
 * the next boundary as data. A body that breaks off ends the loop, and the parts completed before
 * that point are returned.
 */
#include "support/form_data.hpp"

namespace quillnest::test {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The value of a name="value" parameter of a Content-Disposition line.
std::optional<std::string> param(std::string_view line, std::string_view name) {
    // The leading "; " keeps a search for name from matching inside filename. In `form-data;
    // name="file"; filename="a.csv"` it finds file. The value ends at the next quote, with no
    // unescaping.
    std::string key = std::string("; ") + std::string(name) + "=\"";
    std::size_t pos = line.find(key);
    if (pos == std::string_view::npos) return std::nullopt;
    pos += key.size();
    std::size_t end = line.find('"', pos);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(pos, end - pos));
}

}  // namespace

std::vector<FormField> parse_form_data(const Request& request) {
    std::vector<FormField> fields;
    auto type = request.header("content-type");
    if (!type || lower(*type).rfind("multipart/form-data", 0) != 0) return fields;
    std::size_t b = type->find("boundary=");
    if (b == std::string::npos) return fields;
    // Takes the rest of the header after the nine characters of "boundary=", so the parameter has
    // to come last and unquoted.
    std::string boundary = "--" + type->substr(b + 9);
    std::string_view body = request.body;
    std::size_t pos = body.find(boundary);
    while (pos != std::string_view::npos) {
        pos += boundary.size();
        // Two dashes right after a boundary mark the end of the form: for boundary X, "--X--".
        if (body.substr(pos, 2) == "--") break;
        pos += 2;  // CRLF
        std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) break;
        FormField field;
        std::string_view head = body.substr(pos, head_end - pos);
        std::size_t line_start = 0;
        while (line_start <= head.size()) {
            std::size_t le = head.find("\r\n", line_start);
            // The last header line has no CRLF within head; the length is then npos, which takes
            // the rest.
            std::string_view line = head.substr(line_start, le == std::string_view::npos ? le : le - line_start);
            std::string l = lower(line.substr(0, line.find(':')));
            if (l == "content-disposition") {
                field.name = param(line, "name").value_or("");
                // Stays empty without a filename parameter, which tells a text field from a file
                // whose name is the empty string.
                field.file_name = param(line, "filename");
            } else if (l == "content-type") {
                std::string_view v = line.substr(line.find(':') + 1);
                while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
                field.content_type = std::string(v);
            }
            if (le == std::string_view::npos) break;
            line_start = le + 2;
        }
        std::size_t data_start = head_end + 4;
        // The CRLF before a boundary belongs to the delimiter, so "hi\r\n--X" gives the data "hi",
        // while line breaks within the data are kept.
        std::size_t next = body.find("\r\n" + boundary, data_start);
        if (next == std::string_view::npos) break;
        field.data = std::string(body.substr(data_start, next - data_start));
        fields.push_back(std::move(field));
        // Steps over the CRLF only, leaving pos on the boundary itself, where the top of the loop
        // expects it.
        pos = next + 2;
    }
    return fields;
}

}  // namespace quillnest::test
