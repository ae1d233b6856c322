// The Windows builds of the third-party libraries (built from Debian's source packages by
// scripts/build-win-libs) as the program links them: curl speaks TLS through Schannel and
// carries no certificate paths of the build machine, libxml2 parses XML with namespaces and
// HTML, Duktape evaluates scripts, and the header-only {fmt} and nlohmann/json work.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <duktape.h>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// The feature bits show that TLS and SSPI support were built in, and `ssl_version` names the TLS
// backend in use, so a build linked against another backend fails on the substring check.
// `curl_global_cleanup` at the end pairs with the init at the start.
TEST(WindowsLibraries, CurlUsesSchannelWithoutBuildMachineCertificatePaths) {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
    EXPECT_TRUE(info->features & CURL_VERSION_SSL);
    EXPECT_TRUE(info->features & CURL_VERSION_SSPI);
    // A Linux CA bundle path would make every HTTPS request fail on Windows.
    EXPECT_EQ(info->cainfo, nullptr) << info->cainfo;
    EXPECT_EQ(info->capath, nullptr) << info->capath;
    bool https = false;
    // `protocols` is a null-terminated array of scheme names, so the loop stops at the first null
    // entry.
    for (auto p = info->protocols; *p != nullptr; ++p) https = https || std::string(*p) == "https";
    EXPECT_TRUE(https);
    curl_global_cleanup();
}

TEST(WindowsLibraries, CurlReportsAConnectionFailureAsAnError) {
    // Port 9 on the loopback address: nothing listens there, so the connect is refused.
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, "http://127.0.0.1:9/");
    // The timeout bounds the wait at five seconds. If packets were dropped instead of refused, the
    // call would end with a timeout code, not CURLE_COULDNT_CONNECT, and the test would fail.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    CURLcode rc = curl_easy_perform(curl);
    EXPECT_EQ(rc, CURLE_COULDNT_CONNECT) << curl_easy_strerror(rc);
    curl_easy_cleanup(curl);
}

TEST(WindowsLibraries, Libxml2ParsesNamespacesAndSerialisesUtf8) {
    // The href text holds a non-ASCII character as two UTF-8 bytes, so the parse and the
    // re-serialisation must both keep it byte for byte.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<d:multistatus xmlns:d=\"DAV:\"><d:href>/Z\xC3\xBCrich</d:href></d:multistatus>";
    // XML_PARSE_NONET forbids network access while parsing. The null encoding leaves the choice to
    // the XML declaration.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "in.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    ASSERT_NE(root, nullptr);
    // `name` holds the local name without the "d:" prefix; the namespace URI is found through
    // `ns`.
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "multistatus");
    ASSERT_NE(root->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), "DAV:");
    // There is no whitespace between the tags, so `children` is the d:href element itself.
    // xmlNodeGetContent returns a newly allocated copy of its text, freed just after.
    xmlChar* text = xmlNodeGetContent(root->children);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "/Z\xC3\xBCrich");
    xmlFree(text);

    xmlChar* out = nullptr;
    int size = 0;
    // The output buffer is allocated by libxml2 and `size` is its byte count, which bounds the
    // string built from it.
    xmlDocDumpMemoryEnc(doc, &out, &size, "UTF-8");
    ASSERT_NE(out, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<char*>(out), size).find("Z\xC3\xBCrich"), std::string::npos);
    xmlFree(out);
    xmlFreeDoc(doc);
}

TEST(WindowsLibraries, Libxml2ParsesHtml) {
    const std::string html = "<html><body><form action=\"/upload\"><input name=\"a\" value=\"1\"></form></body></html>";
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "in.html", "UTF-8",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(xmlDocGetRootElement(doc), nullptr);
    xmlFreeDoc(doc);
}

TEST(WindowsLibraries, DuktapeEvaluatesAScript) {
    duk_context* ctx = duk_create_heap_default();
    ASSERT_NE(ctx, nullptr);
    // duk_peval_string returns 0 on success and leaves the value on top of the stack (index -1);
    // on failure it leaves the error there. 'a.b.c' split, reversed and joined gives "c.b.a".
    ASSERT_EQ(duk_peval_string(ctx, "function f(h) { return h.split('.').reverse().join('.'); } f('a.b.c')"), 0)
        << duk_safe_to_string(ctx, -1);
    EXPECT_STREQ(duk_get_string(ctx, -1), "c.b.a");
    // The pop clears the result so that the error of the next evaluation is the value at index -1.
    duk_pop(ctx);
    EXPECT_NE(duk_peval_string(ctx, "throw new Error('boom')"), 0);
    EXPECT_NE(std::string(duk_safe_to_string(ctx, -1)).find("boom"), std::string::npos);
    duk_destroy_heap(ctx);
}

TEST(WindowsLibraries, HeaderOnlyFmtAndJson) {
    // "{:03d}" pads 7 to three digits, "007"; sprintf takes printf-style specifiers instead.
    EXPECT_EQ(fmt::format("{}-{:03d}", "a", 7), "a-007");
    EXPECT_EQ(fmt::sprintf("%s=%d", "n", 42), "n=42");
    // ordered_json keeps insertion order, so "z" is written before "a".
    nlohmann::ordered_json j;
    j["z"] = 1;
    j["a"] = "\xC3\xA4";
    EXPECT_EQ(j.dump(), "{\"z\":1,\"a\":\"\xC3\xA4\"}");
    EXPECT_EQ(j.dump(-1, ' ', true), "{\"z\":1,\"a\":\"\\u00e4\"}");
}

}  // namespace
