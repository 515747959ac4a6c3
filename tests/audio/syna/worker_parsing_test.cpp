// The pure steps of the worker exchange: reply parsing, chunked decoding and the two JSON helpers.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "audio/syna/worker_http.h"

namespace velmor {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

TEST(HttpResponseParsing, StatusHeadersAndBody) {
    struct Case {
        const char* raw;
        std::int32_t status;
        const char* headers;
        const char* body;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"id\":\"a\"}", 200,
         "HTTP/1.1 200 OK\r\nContent-Type: application/json", "{\"id\":\"a\"}"},
        {"HTTP/1.1 503 Busy\r\n\r\n", 503, "HTTP/1.1 503 Busy", ""},
        {"GARBAGE\r\n\r\nbody", 0, "GARBAGE", "body"},                       // no number on the status line
        {"HTTP/1.1 OK 200\r\n\r\n", 0, "HTTP/1.1 OK 200", ""},               // the second word is not a number
        {"HTTP/1.1   404\r\n\r\n\r\n\r\n", 404, "HTTP/1.1   404", "\r\n\r\n"}, // only the first blank line splits
        {"HTTP/1.1 99999999999 Big\r\n\r\n", 0, "HTTP/1.1 99999999999 Big", ""},
        {"\r\n\r\n", 0, "", ""},
        // Mixed-case chunked header: de-chunked.
        {"HTTP/1.1 200 OK\r\nTrAnSfEr-EnCoDiNg: ChUnKeD\r\n\r\n4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: x\r\n\r\n",
         200, "HTTP/1.1 200 OK\r\nTrAnSfEr-EnCoDiNg: ChUnKeD", "Wikipedia"},
        // Without exactly one blank after the colon it is not recognised and the body stays raw.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked", "3\r\nabc\r\n0\r\n\r\n"},
        // A malformed chunk empties the body.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nff\r\nshort\r\n0\r\n\r\n", 200,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const HttpResponse response = parseHttpResponse(c.raw);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers, c.headers);
        EXPECT_EQ(text(response.body), c.body);
    }
}

TEST(HttpResponseParsing, NoBlankLineIsMalformed) {
    for (const char* raw : {"", "HTT", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r"}) {
        SCOPED_TRACE(raw);
        try {
            parseHttpResponse(raw);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "malformed local ACE-Step HTTP response");
        }
    }
}

TEST(ChunkedBody, DecodesAndRejectsMalformedInput) {
    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"", ""},
        {"0\r\n\r\n", ""},
        {"3\r\nabc\r\n", "abc"},                       // input ends after a chunk: what was gathered
        {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
        {"A\r\n0123456789\r\n0\r\n", "0123456789"},   // upper-case hex, no final blank line needed
        {"a;name=value\r\n0123456789\r\n0\r\n", "0123456789"},
        {"3\r\nabc\r\nzz\r\nignored", "abc"},          // a size line without a number ends the body
        {"3\r\nabc", ""},                              // no CR LF after the data
        {"3\r\nabcX\r\n0\r\n\r\n", ""},                // wrong bytes after the data
        {"4\r\nabc", ""},                              // size past the end
        {"3", ""},                                     // no CR LF after the size
        {"3\r\nabc\r\n5", ""},
        {"ffffffffffffffffffffffff\r\nabc\r\n", ""},   // a size that would overflow
        {"10000000000000003\r\nabc\r\n0\r\n\r\n", ""}, // wraps to 3 in 64 bits if unchecked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text(decodeChunkedBody(bytes(c.input))), c.output);
    }
}

TEST(TextHelpers, LowercaseTouchesOnlyAsciiCapitals) {
    EXPECT_EQ(lowercaseCopy("Transfer-ENCODING: Chunked \xC3\x89"), "transfer-encoding: chunked \xC3\x89");
}

TEST(JsonEscape, EscapesDropsAndPassesThrough) {
    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"tab\tnl\ncr\r", "tab\\tnl\\ncr\\r"},
        {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
        {"form\ffeed\x01\x1f", "formfeed"},
        {"caf\xC3\xA9 \xE2\x80\x94 \x7f", "caf\xC3\xA9 \xE2\x80\x94 \x7f"},
        {std::string("nul\0byte", 8), "nulbyte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(jsonEscape(c.input), c.output);
    }
}

TEST(JsonReadField, FlatScanRules) {
    struct Case {
        const char* json;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {R"({"id":"job-1","status":"done"})", "id", "job-1"},
        {R"({"id":"job-1","status":"done"})", "status", "done"},
        {R"({"id": 42, "x":1})", "id", "42"},               // a bare number, unchanged
        {R"({"id":42})", "id", "42"},
        {R"({"done":true})", "done", "true"},
        {R"({"id":  	"spaced"})", "id", "spaced"},
        {R"({"e":"a\nb\tc\rd\"e\\f\/g\u0041"})", "e", "a\nb\tc\rd\"e\\f/gu0041"},
        {R"({"note":"the \"id\" is quoted","id":"real"})", "id", "real"},  // escaped quotes do not match
        {R"({"x":"id","y":"wrong","id":"right"})", "id", "wrong"},  // first occurrence counts, even a value
        {R"({"status":"running")", "status", "running"},
        {R"({"status":"runn)", "status", ""},                 // cut inside the string
        {R"({"status":"ends with \)", "status", ""},          // cut after a backslash
        {R"({"status")", "status", ""},                       // key at the end
        {R"({"status" "x"})", "status", ""},                  // no colon
        {R"({"status":   )", "status", ""},                   // only blanks after the colon
        {R"({"other":1})", "status", ""},
        {R"({"id":abc})", "id", "abc"},
        {R"({"id":abc)", "id", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.json) + " / " + c.key);
        EXPECT_EQ(jsonReadField(c.json, c.key), c.value);
    }
}

TEST(HttpRequestBytes, LinesInOrderWithBodyHeadersOnlyForABody) {
    EXPECT_EQ(buildHttpRequest(18088, "GET", "/health", {}, "application/json"),
              "GET /health HTTP/1.1\r\nHost: 127.0.0.1:18088\r\nAccept: application/json\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(buildHttpRequest(18086, "POST", "/synth", "{\"a\":1}", "application/json"),
              "POST /synth HTTP/1.1\r\nHost: 127.0.0.1:18086\r\nAccept: application/json\r\n"
              "Connection: close\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
}

}  // namespace
}  // namespace velmor
