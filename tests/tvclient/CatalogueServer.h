#pragma once

// The python server of tests/tvclient/catalogue_httpd.py on a folder of its own, and the request
// lines it reports.

#include "tests/support/CheckoutPath.h"
#include "tests/support/HelperProcess.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::testing {

// A catalogue server on a folder of its own.
class CatalogueServer {
public:
    explicit CatalogueServer(const std::string& folder, const char* delay = nullptr)
        : folder_(folder)
    {
        std::filesystem::create_directories(folder_);
        std::vector<std::string> args { "python3", CheckoutPath("tests/tvclient/catalogue_httpd.py").string(), folder_ };
        if (delay)
            args.push_back(delay);
        if (process_.Start(args))
            port_ = process_.WaitForPort();
    }

    int port() const { return port_; }
    std::string Url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    void Put(const std::string& name, std::string_view body)
    {
        std::filesystem::create_directories(std::filesystem::path(folder_ + name).parent_path());
        std::ofstream(folder_ + name, std::ios::binary) << body;
    }
    // The request lines received since the last call.
    std::vector<std::string> Requests(int waitMs = 300)
    {
        std::vector<std::string> lines;
        std::string output = process_.ReadAll(waitMs);
        size_t start = 0;
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(output.substr(start, end - start));
        return lines;
    }
    // Waits until the server printed `text` (a request line, or "closed <path>" for a client that
    // left a held-back answer); what was read stays for Requests.
    bool WaitFor(std::string_view text, int timeoutMs = 30'000) { return process_.WaitForText(text, timeoutMs); }
    void Stop() { process_.Stop(); }

private:
    std::string folder_;
    HelperProcess process_;
    int port_ = 0;
};

} // namespace quellar::testing
