#pragma once
// One file of a multipart form and the list of them.
#include <string>
#include <vector>

#include "tessark/net/http/body.h"

namespace tessark {

// One file of a multipart form: sent as the part `field` with `filename` and `content_type`.
struct FilePart {
    std::string field;
    std::string filename;
    ByteSource source;  // ByteSource::from_file(file) or from_istream(stream) for an open file
    std::string content_type;
};
using Files = std::vector<FilePart>;

}  // namespace tessark
