#pragma once
// What carries an error report's envelope to the report server.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessark::reports {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Carries one envelope to the report server. Replaceable, so the program's own HTTP client
// can take over; reports never use the proxy and TLS settings of the document server.
class ReportTransport {
public:
    virtual ~ReportTransport() = default;
    // The HTTP status of the answer, or absent when none came.
    virtual std::optional<int> send(const std::string& url, const HeaderList& headers, const std::string& body) = 0;
};

// libcurl; TLS verifies the report server's certificate and host name against the operating
// system's certificate store (Schannel's store on Windows, the system CA set elsewhere).
class SentryTransport final : public ReportTransport {
public:
    SentryTransport();
    std::optional<int> send(const std::string& url, const HeaderList& headers, const std::string& body) override;
};

}  // namespace tessark::reports
