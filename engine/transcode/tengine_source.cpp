// The transcode engine's file source: a source graph that reads a media file (reader,
// demultiplexer, decoders and, when the sizes differ, the scaler) or the built-in test source,
// whose ends QVATengine_Run connects to the target graph ("asource" -> "atarget", "vsource" ->
// "vtarget").
#include <mutex>
#include <string>
#include <utility>

#include "engine/catalogue/component_calls.h"
#include "engine/catalogue/component_loader.h"
#include "engine/graph/component_graph.h"
#include "engine/prescan/container_prescan.h"
#include "engine/transcode/tengine_record.h"
#include "media/media_codes.h"
#include "media/media_params.h"

namespace {

constexpr uint32_t kTrace = ENGINEDEBUG_FLAG_TRACE;
// Flag bit 0 of QVATengine_OpenSourceFile: the test source alone, without preview or encoder.
constexpr uint32_t kSourceBare = 1;

ComponentInstance* Create(const char* names) { return CompCreateByName(names, 0, 0); }

// The name as narrow text: UTF-16 code units written as UTF-8 (a surrogate pair as one
// character; a lone surrogate as U+FFFD).
std::string NarrowName(const void* name, uint32_t kind) {
  if (kind != kTengineNameUtf16) return static_cast<const char*>(name);
  std::string out;
  const char16_t* units = static_cast<const char16_t*>(name);
  for (size_t i = 0; units[i] != 0; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

const char* DemultiplexerFor(uint32_t container) {
  switch (container) {
    case QVA_MTYPE_MPEG2_PS:
    case QVA_MTYPE_MPEG2_TS:
      return "mpegdemux";
    case QVA_MTYPE_MP4:
    case QVA_MTYPE_AVC:
      return "mp4demux";
    default:
      return nullptr;
  }
}

const char* VideoDecoderFor(uint32_t subtype) {
  switch (subtype) {
    case QVA_MSUBTYPE_MPV:
    case QVA_MSUBTYPE_MPV2:
      return "pelkorvdec;mpegdec";
    case QVA_MSUBTYPE_MPV4:
      return "mpeg4dec";
    case QVA_MSUBTYPE_H264:
      return "h264dec";
    case QVA_MSUBTYPE_WMV9:
    case QVA_MSUBTYPE_VC1:
      return "pelkorvdec";
    default:
      return nullptr;
  }
}

const char* AudioDecoderFor(uint32_t subtype) {
  if (subtype == QVA_MSUBTYPE_AAC) return "aacdec";
  if (subtype == QVA_MSUBTYPE_MPA3) return "mp3dec";
  if (subtype >= QVA_MSUBTYPE_MPA && subtype <= QVA_MSUBTYPE_MPA_PES2) return "mpadec";
  if (subtype == QVA_MSUBTYPE_AC3) return "ac3dec";
  return "pcmdec";
}

void Link(QVAHandle graph, ComponentInstance* up, uint32_t outPin, ComponentInstance* down) {
  if (up != nullptr && down != nullptr) QVAgraph_ConnectPins(graph, up, outPin, down, 0, nullptr);
}

// The test source: its video format, the preview and the encoder fed from it.
QVAStatus OpenTestSource(QVATengine* engine, bool withEncoder, uint32_t flags) {
  QVAHandle graph = engine->sourceGraph;
  ComponentInstance* source = Create("qvavtestsrc");
  if (source == nullptr) return QVA_ERR_NOTFOUND;
  QVAgraph_AddComp(graph, source, "reader");
  VideoMediaType& video = engine->sourceVideo;
  video.size = sizeof video;
  if (comp::GetFormat(source, 1, 0, &video) != QVA_SUCCESS || video.MType == 0) {
    video = VideoMediaType{};
    video.size = sizeof video;
    video.MType = QVA_MTYPE_VIDEO;
    video.subtype = QVA_MSUBTYPE_YUV420;
  }
  ComponentInstance* encoder = nullptr;
  if ((flags & kSourceBare) == 0) {
    if (engine->config.transcodeFlags & QVA_TFLAG_PREVIEW_TEST_SOURCE) {
      ComponentInstance* preview = Create("vidrend");
      if (preview != nullptr) {
        QVAgraph_AddComp(graph, preview, "vpreview");
        Link(graph, source, 0, preview);
      }
    }
    if (withEncoder) {
      encoder = Create("qvavenc");
      if (encoder != nullptr) {
        QVAgraph_AddComp(graph, encoder, "vsrcencode");
        comp::SetFormat(encoder, 0, 0, &video);
        comp::SetParam(encoder, QVA_PARAM_VIDEOENCODER, &engine->config.encoderParams,
                       sizeof engine->config.encoderParams);
        Link(graph, source, 0, encoder);
      }
    }
  }
  // The video the target takes: the encoded stream when the encoder stands, else the pictures.
  QVAgraph_AddComp(graph, encoder != nullptr ? encoder : source, "vsource");
  return QVA_SUCCESS;
}

bool SizesDiffer(const QVATengine* engine) {
  const VideoMediaType& source = engine->sourceVideo;
  const VideoMediaType& target = engine->config.targetVideo;
  const uint32_t width = source.secondWidth != 0 ? source.secondWidth : source.width;
  const uint32_t height = source.secondHeight != 0 ? source.secondHeight : source.height;
  if (target.secondWidth == 0 || width == 0) return false;
  return target.secondWidth != width || target.secondHeight != height;
}

// A media file: the reader, the prescan (unless the caller names the container), the
// demultiplexer and the decoders the formats ask for.
QVAStatus OpenFile(QVATengine* engine, const std::string& name, const StreamMediaType* container) {
  QVAHandle graph = engine->sourceGraph;
  ComponentInstance* reader = Create("freader");
  if (reader == nullptr) return QVA_ERR_NOTFOUND;
  engine->sourceStream = StreamMediaType{};
  engine->sourceStream.size = sizeof(StreamMediaType);
  engine->sourceAudio = AudioMediaType{};
  engine->sourceAudio.size = sizeof(AudioMediaType);
  engine->sourceVideo = VideoMediaType{};
  engine->sourceVideo.size = sizeof(VideoMediaType);
  QVAStatus status = comp::OpenURL(reader, name.c_str(), 0, &engine->sourceStream);
  if (status == QVA_SUCCESS && container != nullptr && container->MType != 0) {
    engine->sourceStream = *container;
  } else if (status == QVA_SUCCESS) {
    TENGINE_TRACE(engine, kTrace, "QVAengine_AutoConnect() calling QVAengine_Prescan\n");
    status = QVAengine_Prescan(reader, &engine->sourceStream, &engine->sourceAudio, &engine->sourceVideo);
  }
  if (status != QVA_SUCCESS) {
    // An unreadable or unknown file leaves no half-built source behind.
    CompUnload(reader);
    return status;
  }
  QVAgraph_AddComp(graph, reader, "source");

  ComponentInstance* demux = nullptr;
  if (const char* names = DemultiplexerFor(engine->sourceStream.MType)) demux = Create(names);
  if (demux != nullptr) {
    QVAgraph_AddComp(graph, demux, "demux");
    Link(graph, reader, 0, demux);
    tengine_ApplyDemuxConfig(engine->handle, demux);
  } else {
    // No demultiplexer: the reader delivers the elementary stream itself.
    QVAgraph_AddComp(graph, reader, "source_demux");
  }
  ComponentInstance* upstream = demux != nullptr ? demux : reader;

  const uint32_t videoSubtype = engine->sourceVideo.subtype;
  if (videoSubtype != 0 && engine->config.videoEnabled) {
    if (engine->config.transcodeFlags & QVA_TFLAG_ENCODED_VIDEO) {
      QVAgraph_AddComp(graph, upstream, "vsource[0]");  // the coded video passed through
    } else if (const char* names = VideoDecoderFor(videoSubtype)) {
      ComponentInstance* decoder = Create(names);
      if (decoder != nullptr) {
        QVAgraph_AddComp(graph, decoder, "vdecoder");
        Link(graph, upstream, 0, decoder);
        ComponentInstance* scaler = SizesDiffer(engine) ? Create("qvavscaler") : nullptr;
        if (scaler != nullptr) {
          QVAgraph_AddComp(graph, scaler, "vsource");
          QVAgraph_AddComp(graph, scaler, "vpreproc");
          Link(graph, decoder, 0, scaler);
        } else {
          QVAgraph_AddComp(graph, decoder, "vsource");
        }
      }
    }
  }
  if (engine->sourceAudio.subtype != 0 && engine->config.audioEnabled) {
    ComponentInstance* decoder = Create(AudioDecoderFor(engine->sourceAudio.subtype));
    if (decoder != nullptr) {
      QVAgraph_AddComp(graph, decoder, "asource");
      Link(graph, upstream, demux != nullptr ? 1 : 0, decoder);
    }
  }
  return QVA_SUCCESS;
}

}  // namespace

QVAStatus QVATengine_OpenSourceFile(QVAHandle handle, const void* name, uint32_t nameKind,
                                    const StreamMediaType* container, uint32_t flags) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (name == nullptr) return QVA_ERR_BADARG;
  TENGINE_TRACE(engine, kTrace, "QVATengine_OpenSourceFile() enter\n");
  TengineStampActivity(engine);
  if (const QVAStatus status = TengineEnsureGraph(engine, engine->sourceGraph); status != QVA_SUCCESS) return status;
  const std::string narrow = NarrowName(name, nameKind);
  QVAStatus status;
  if (narrow == "vtestsrc" || narrow == "vtestsrc_only") {
    status = OpenTestSource(engine, narrow == "vtestsrc", flags);
  } else {
    status = OpenFile(engine, narrow, container);
  }
  if (status != QVA_SUCCESS && graph_CountComps(engine->sourceGraph) == 0) {
    // A source that did not open leaves no source graph behind: an empty one would still count
    // as a file source, and a target opened after it for the caller's own frames would be built
    // without the scaler that their size needs.
    QVAHandle empty = nullptr;
    {
      std::lock_guard<std::mutex> graphs(engine->graphsLock);
      empty = std::exchange(engine->sourceGraph, nullptr);
    }
    QVAgraph_Release(empty, 1);
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_OpenSourceFile() done: 0x%08X\n", status);
  return status;
}

QVAStatus QVATengine_OpenSource(QVAHandle handle, const char* name, QVATengineReleaseFn callback, void* context,
                                uint32_t flags) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_OpenSource() enter\n");
  const QVAStatus status = QVATengine_OpenSourceFile(handle, name, kTengineNameNarrow, nullptr, flags);
  if (status == QVA_SUCCESS) {
    // The callback is kept as for a video source the caller feeds.
    engine->videoSourceOpened = 1;
    engine->videoRelease = callback;
    engine->sourceContext = context;
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_OpenSource() done: 0x%08X\n", status);
  return status;
}
