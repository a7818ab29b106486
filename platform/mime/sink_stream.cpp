/*
 * Adapts a C++ ChunkSink to GMime's stream interface as a GObject subclass: NewSinkStream creates
 * an instance holding borrowed pointers to the sink and a failure slot, and SinkWrite forwards
 * each chunk; every other stream operation is a fixed stub.
 */
#include "platform/mime/sink_stream.h"

namespace pw::mime {

namespace {

struct PwSinkStream {
  // parent must stay first: the casts here and GObject itself treat a PwSinkStream pointer as a
  // GMimeStream pointer.
  GMimeStream parent;
  const ChunkSink *sink;
  std::exception_ptr *failure;
};

struct PwSinkStreamClass {
  GMimeStreamClass parent_class;
};

GType pw_sink_stream_get_type();
G_DEFINE_TYPE(PwSinkStream, pw_sink_stream, GMIME_TYPE_STREAM)

ssize_t SinkWrite(GMimeStream *stream, const char *buf, size_t len) {
  auto *self = reinterpret_cast<PwSinkStream *>(stream);
  // After one failure no chunk reaches the sink again; any exception is parked in *failure so it
  // never unwinds through GMime's C frames.
  if (*self->failure) return -1;
  try {
    (*self->sink)(std::string_view(buf, len));
  } catch (...) {
    *self->failure = std::current_exception();
    return -1;
  }
  stream->position += static_cast<gint64>(len);
  return static_cast<ssize_t>(len);
}

ssize_t SinkRead(GMimeStream *, char *, size_t) { return -1; }
int SinkFlush(GMimeStream *) { return 0; }
int SinkClose(GMimeStream *) { return 0; }
gboolean SinkEos(GMimeStream *) { return TRUE; }
int SinkReset(GMimeStream *) { return -1; }
gint64 SinkSeek(GMimeStream *, gint64, GMimeSeekWhence) { return -1; }
gint64 SinkTell(GMimeStream *stream) { return stream->position; }
gint64 SinkLength(GMimeStream *) { return -1; }
GMimeStream *SinkSubstream(GMimeStream *, gint64, gint64) { return nullptr; }

void pw_sink_stream_class_init(PwSinkStreamClass *klass) {
  auto *stream = GMIME_STREAM_CLASS(klass);
  stream->read = SinkRead;
  stream->write = SinkWrite;
  stream->flush = SinkFlush;
  stream->close = SinkClose;
  stream->eos = SinkEos;
  stream->reset = SinkReset;
  stream->seek = SinkSeek;
  stream->tell = SinkTell;
  stream->length = SinkLength;
  stream->substream = SinkSubstream;
}

void pw_sink_stream_init(PwSinkStream *self) {
  self->sink = nullptr;
  self->failure = nullptr;
}

}  // namespace

GMimeStream *NewSinkStream(const ChunkSink *sink, std::exception_ptr *failure) {
  auto *self = static_cast<PwSinkStream *>(g_object_new(pw_sink_stream_get_type(), nullptr));
  // Start 0 and end -1 leave the stream unbounded; the pointers are set only after construction
  // because init nulls them.
  g_mime_stream_construct(GMIME_STREAM(self), 0, -1);
  self->sink = sink;
  self->failure = failure;
  return GMIME_STREAM(self);
}

}  // namespace pw::mime
