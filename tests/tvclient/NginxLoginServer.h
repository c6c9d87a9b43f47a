#pragma once

// nginx as the TV service's login server: run unprivileged in the foreground on a free port of
// 127.0.0.1 with a configuration and folder of its own. "/login" answers <login code="0"/> and
// sets the session cookie "sessionid=S1"; every other path is the catalogue, which asks for a
// login until a request carries that session. The access log keeps each request line with the
// cookie it carried.

#include "tests/support/HelperProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quellar::testing {

class NginxLoginServer {
public:
    // The folder is the server's own and must exist.
    explicit NginxLoginServer(const std::string& folder)
        : folder_(folder)
    {
        const std::string program = Program();
        if (program.empty())
            return;
        std::filesystem::create_directories(folder_ + "www");
        std::ofstream(folder_ + "www/login.xml") << R"(<login code="0"/>)";
        std::ofstream(folder_ + "www/login-wanted.xml") << R"(<channels code="406" path="login"/>)";
        std::ofstream(folder_ + "www/channels.xml")
            << R"(<channels><channel id="one" name="One" url="http://127.0.0.1:1/one"/></channels>)";
        // A port that was free a moment ago may be taken in between: another one is tried then.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const int port = FreePort();
            WriteConfig(port);
            process_.Stop();
            if (port > 0 && process_.Start({ program, "-e", folder_ + "error.log", "-p", folder_, "-c", folder_ + "nginx.conf" })
                && WaitUntilListening(port))
                port_ = port;
        }
    }

    // The nginx program: on the path, else where Debian puts it.
    static std::string Program()
    {
        if (HasTool("nginx"))
            return "nginx";
        return access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : std::string();
    }

    int port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // The access log's lines: the request line, "|" and the Cookie header ("-" without one).
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::ifstream log(folder_ + "access.log");
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

private:
    static sockaddr_in Loopback(int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    static int FreePort()
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        if (probe < 0)
            return 0;
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(probe);
        return port;
    }

    static bool WaitUntilListening(int port)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = Loopback(port);
            const bool connected = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (probe >= 0)
                close(probe);
            if (connected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void WriteConfig(int port) const
    {
        std::ofstream config(folder_ + "nginx.conf");
        config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               << "pid " << folder_ << "nginx.pid;\nerror_log " << folder_ << "error.log;\n"
               << "events { worker_connections 64; }\nhttp {\n"
               << "  log_format served '$request|$http_cookie';\n"
               << "  access_log " << folder_ << "access.log served;\n";
        for (const char* kind : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
            config << "  " << kind << "_temp_path " << folder_ << kind << ";\n";
        config << "  map $cookie_sessionid $catalogue { S1 /channels.xml; default /login-wanted.xml; }\n"
               << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << folder_ << "www;\n"
               << "    default_type text/xml;\n"
               << "    location = /login { add_header Set-Cookie \"sessionid=S1; Path=/\"; try_files /login.xml =404; }\n"
               << "    location / { try_files $catalogue =404; }\n  }\n}\n";
    }

    std::string folder_;
    HelperProcess process_;
    int port_ = 0;
};

} // namespace quellar::testing
