/*
 * Checks that a line is one strict JSON object by recursive descent. ParseJsonObject reads the
 * object and then requires only whitespace after it. Members whose values are scalars (strings
 * decoded, numbers and true, false, null as their text) are stored, while nested objects and
 * arrays are checked but not kept. The first failure records its reason and byte offset, and every
 * caller up the chain returns false.
 */
#include "support/StrictJson.h"

namespace {

// Reader keeps a reference to the text, which must outlive it; m_pos only moves forward.
class Reader {
public:
    explicit Reader(const std::string& text) : m_text(text) {}

    // members is null for nested objects, so only top-level members are stored; the repeat check
    // finds only names already stored, that is those given scalar values.
    bool Object(JsonMembers* members) {
        if (!Take('{'))
            return Fail("object expected");
        Blanks();
        // An empty object is accepted; a '}' right after a comma is not, because String needs a
        // quote there.
        if (Take('}'))
            return true;
        for (;;) {
            Blanks();
            std::string name, value;
            if (!String(name))
                return false;
            Blanks();
            if (!Take(':'))
                return Fail("':' expected");
            Blanks();
            bool scalar = false;
            if (!Value(value, scalar))
                return false;
            if (members) {
                if (members->count(name))
                    return Fail("member '" + name + "' twice");
                if (scalar)
                    (*members)[name] = value;
            }
            Blanks();
            if (Take('}'))
                return true;
            if (!Take(','))
                return Fail("',' or '}' expected");
        }
    }

    // Whitespace may follow the object; anything else fails, and Fail's false becomes the result.
    bool End() {
        Blanks();
        return m_pos == m_text.size() || Fail("trailing characters");
    }

    std::string error;

private:
    // Literals are matched as prefixes, so "trueX" takes "true" and leaves X for the caller to
    // reject.
    bool Value(std::string& value, bool& scalar) {
        scalar = true;
        if (Peek() == '"')
            return String(value);
        if (Peek() == '{') {
            scalar = false;
            return Object(nullptr);
        }
        if (Peek() == '[') {
            scalar = false;
            return Array();
        }
        for (const char* word : {"true", "false", "null"}) {
            if (m_text.compare(m_pos, std::char_traits<char>::length(word), word) == 0) {
                value = word;
                m_pos += value.size();
                return true;
            }
        }
        // Anything else is read as a number, which reports "value expected" when no digit comes.
        return Number(value);
    }

    // The caller has already seen '['; elements are checked and dropped, and a trailing comma
    // fails because Value needs a value before ']'.
    bool Array() {
        Take('[');
        Blanks();
        if (Take(']'))
            return true;
        for (;;) {
            Blanks();
            std::string value;
            bool scalar = false;
            if (!Value(value, scalar))
                return false;
            Blanks();
            if (Take(']'))
                return true;
            if (!Take(','))
                return Fail("',' or ']' expected");
        }
    }

    // Follows the JSON number grammar and keeps the exact source text: "-0.5e+3" is accepted, "01"
    // fails as a leading zero, "1." fails for missing digits, and "+1" or a lone "-" gives "value
    // expected".
    bool Number(std::string& value) {
        const size_t start = m_pos;
        Take('-');
        if (Take('0')) {
            if (Digit())
                return Fail("leading zero");
        } else if (!Digits()) {
            return Fail("value expected");
        }
        if (Take('.') && !Digits())
            return Fail("digits expected after '.'");
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_pos;
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return Fail("exponent digits expected");
        }
        value = m_text.substr(start, m_pos - start);
        return true;
    }

    // out is cleared first; bytes below 0x20 fail, and bytes from 0x80 up must form well-formed
    // UTF-8.
    bool String(std::string& out) {
        if (!Take('"'))
            return Fail("string expected");
        out.clear();
        for (;;) {
            if (m_pos >= m_text.size())
                return Fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return Fail("raw control character in a string");
            if (c == '\\') {
                if (!Escape(out))
                    return false;
                continue;
            }
            if (c >= 0x80) {
                if (!Utf8(out))
                    return false;
                continue;
            }
            out += static_cast<char>(c);
            ++m_pos;
        }
    }

    // Steps past the backslash and the escape letter; input ending right after the backslash reads
    // '\0' and fails as a bad escape.
    bool Escape(std::string& out) {
        ++m_pos;
        const char c = m_pos < m_text.size() ? m_text[m_pos++] : '\0';
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return Fail("bad escape");
        }
        unsigned code = 0;
        if (!Hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return Fail("unpaired low surrogate");
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return Fail("unpaired high surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, code);
        return true;
    }

    // Consumes one character per digit even on failure; input ending early reads '\0', which is
    // not a digit.
    bool Hex4(unsigned& code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_pos < m_text.size() ? m_text[m_pos++] : '\0';
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return Fail("bad \\u escape");
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // One well-formed UTF-8 sequence (no overlongs, surrogates or values
    // above U+10FFFF), copied to `out`.
    bool Utf8(std::string& out) {
        // Past the end this gives 0, which lies outside every allowed byte range, so a cut-off
        // sequence fails.
        const auto at = [&](size_t k) {
            return m_pos + k < m_text.size() ? static_cast<unsigned char>(m_text[m_pos + k]) : 0;
        };
        const unsigned char lead = at(0);
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // Lead C0 and C1 would be overlong and are rejected; after E0 the second byte must be A0
        // to BF (no overlongs), after ED 80 to 9F (no surrogates), after F0 90 to BF, after F4 80
        // to 8F (nothing above U+10FFFF), and leads from F5 fail.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        else
            return Fail("invalid UTF-8");
        if (at(1) < low || at(1) > high)
            return Fail("invalid UTF-8");
        for (size_t k = 2; k < length; ++k)
            if (at(k) < 0x80 || at(k) > 0xBF)
                return Fail("invalid UTF-8");
        // The checked bytes are copied as they stand, not re-encoded.
        out.append(m_text, m_pos, length);
        m_pos += length;
        return true;
    }

    // Escape has already combined or rejected surrogates, so code is a scalar value up to
    // 0x10FFFF; e.g. 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool Digit() const {
        return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9';
    }
    bool Digits() {
        const size_t start = m_pos;
        while (Digit())
            ++m_pos;
        return m_pos > start;
    }
    char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool Take(char c) {
        if (m_pos >= m_text.size() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }
    // Only the four JSON whitespace characters count; form feed or vertical tab stop here and fail
    // later.
    void Blanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Only the first reason is kept, so the outer calls failing in turn cannot overwrite the inner
    // cause; the offset is the position where reading stopped.
    bool Fail(const std::string& why) {
        if (error.empty())
            error = why + " at offset " + std::to_string(m_pos);
        return false;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

} // namespace

// members is cleared first, but on failure it may still hold the members stored before the error;
// error is empty on success.
bool ParseJsonObject(const std::string& line, JsonMembers& members, std::string& error) {
    members.clear();
    Reader reader(line);
    const bool ok = reader.Object(&members) && reader.End();
    error = reader.error;
    return ok;
}
