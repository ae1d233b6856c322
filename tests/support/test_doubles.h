#pragma once
// Small doubles the test programs share: a sleeper that only records its pauses, a log handler
// that keeps every record, and random ids for folders and documents.
#include <cstddef>
#include <string>
#include <vector>

#include "tessark/base/clock.h"
#include "tessark/base/log.h"

namespace tessark::test {

class NoSleeper : public Sleeper {
public:
    std::vector<double> pauses;
    void sleep(double seconds) override { pauses.push_back(seconds); }
};

// Keeps every log record for assertions.
class CaptureHandler : public log::Handler {
public:
    std::vector<log::Record> records;
    void emit(const log::Record& record) override { records.push_back(record); }
    // True when a record has exactly this message.
    bool has(const std::string& message) const;
};

// Lower-case hexadecimal digits from a generator seeded per process.
std::string random_id(std::size_t hex_digits = 12);

}  // namespace tessark::test
