// A write-only GMime stream that hands every chunk to a C++ callback, so a
// message can be written straight onto a connection without first being
// built in memory. An exception thrown by the callback is kept and rethrown
// by Rethrow() (it must not cross GMime's C frames).
#pragma once

#include <gmime/gmime.h>

#include <exception>
#include <functional>
#include <string_view>

namespace pw::mime {

using ChunkSink = std::function<void(std::string_view chunk)>;

// A new stream (one reference, owned by the caller) writing to `sink`; the
// sink must outlive the stream.
GMimeStream *NewSinkStream(const ChunkSink *sink, std::exception_ptr *failure);

}  // namespace pw::mime
