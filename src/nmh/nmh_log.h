#pragma once
// The host's own log: "nmh.log" in the data directory, one line per record (time stamp, a
// space, the message), and a copy of every record on the error stream as
// "LEVEL:NMH:message". Only records of the "NMH" logger from info level up are written.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "nmh/streams.h"
#include "tessark/base/log.h"

namespace tessark::nmh {

inline constexpr const char* NMH_LOGGER = "NMH";
inline constexpr const char* NMH_LOG_FILE = "nmh.log";

class NMHFileHandler final : public log::Handler {
public:
    explicit NMHFileHandler(std::filesystem::path path);
    void emit(const log::Record& record) override;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class NMHStreamHandler final : public log::Handler {
public:
    explicit NMHStreamHandler(Streams& streams);
    void emit(const log::Record& record) override;

private:
    Streams& streams_;
};

// Sets the "NMH" logger to info level and adds the stream handler and, with a path, the file
// handler to the logger tree. Answers the handlers so that tests can remove them again.
std::vector<std::shared_ptr<log::Handler>> setup_nmh_logging(Streams& streams,
                                                            const std::optional<std::filesystem::path>& log_file);

}  // namespace tessark::nmh
