/*
 * Serves one byte stream over HTTP from a Python child process and lets a test examine the
 * requests that arrived. Start writes the stream to a temporary file, launches the script and
 * stores the port it reports; Url and Log depend on that port, so Start must succeed first. Count
 * searches the text that Log fetches through curl.
 */
#pragma once

#include "tests/support/ExternalTool.h"
#include "tests/support/HelperProcess.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quellar::testing {

// tests/net/xserver.py on 127.0.0.1, sending `file` with the given reply fields.
class XServer {
public:
    struct Options {
        std::vector<std::string> fields;
        int64_t rate = 0;
        int64_t stopAfter = -1;
        bool ranges = false;
        // With stopAfter: the connection closes after those bytes instead of staying open.
        bool cut = false;
    };

    bool Start(const std::vector<uint8_t>& stream, const Options& options)
    {
        const std::string file = (folder_.path() / "stream.xs").string();
        // The temporary ofstream is destroyed at the end of this statement, so the file is flushed
        // and closed before the script opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        std::vector<std::string> args {"python3", std::string(QUELLAR_NET_TEST_DIR) + "/xserver.py", "--file", file};
        for (const std::string& field : options.fields) {
            args.push_back("--field");
            args.push_back(field);
        }
        args.insert(args.end(), {"--rate", std::to_string(options.rate), "--stop-after", std::to_string(options.stopAfter)});
        if (options.ranges)
            args.push_back("--ranges");
        if (options.cut)
            args.push_back("--cut");
        if (!process_.Start(args))
            return false;
        port_ = process_.WaitForPort();
        // A launched process is not enough: without a positive port no usable address can be
        // built.
        return port_ > 0;
    }

    std::string Url(const std::string& scheme, const std::string& path) const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The JSON of every request head the server received; heads are JSON strings ("\r\n" escaped).
    std::string Log() const
    {
        HelperProcess curl;
        if (!curl.Start({"curl", "-s", "--max-time", "20", Url("http", "/_log")}))
            return {};
        return curl.ReadAll(20'000);
    }

    // How often the exact head `head` was received.
    int32_t Count(const std::string& head) const
    {
        std::string escaped;
        for (char c : head)
            escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        const std::string log = Log();
        // The closing quote makes the match exact, so a longer head with the same beginning is not
        // counted. The spacing after the colon must equal the log's.
        const std::string needle = "\"head\": \"" + escaped + "\"";
        int32_t count = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

private:
    // Declared before process_, so it is destroyed after it and the served file outlives the
    // process object.
    TempFolder folder_;
    HelperProcess process_;
    int32_t port_ = 0;
};

// ASSERT_TRUE returns from the calling function, so this fits only functions returning void.
#define QUELLAR_START_XSERVER(server, stream, options)                                                 \
    QUELLAR_REQUIRE_TOOL("python3", "python3");                                                        \
    QUELLAR_REQUIRE_TOOL("curl", "curl");                                                              \
    ASSERT_TRUE((server).Start((stream), (options))) << "tests/net/xserver.py did not start"

} // namespace quellar::testing
