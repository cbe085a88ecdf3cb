#include "ocr/image_files.h"

#include "ocr/animated_images.h"
#include "ocr/leptonica_images.h"
#include "ocr/streamed_images.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstring>

namespace norvale::ocr {

std::unique_ptr<ImageSource> openImageFile(std::string_view bytes) {
  // The format test looks at a fixed-size head; pad short files with zeros.
  l_uint8 head[16] = {};
  std::memcpy(head, bytes.data(), std::min(bytes.size(), sizeof head));
  l_int32 format = IFF_UNKNOWN;
  if (findFileFormatBuffer(head, &format)) return nullptr;
  switch (format) {
    case IFF_PNG:
      return openPngImage(bytes);
    case IFF_JFIF_JPEG:
      return openJpegImage(bytes);
    case IFF_GIF:
      return openGifImage(bytes);
    case IFF_WEBP:
      return openWebpImage(bytes);
    default:
      return openLeptonicaImage(bytes, format);
  }
}

void silenceImageDecoders() { silenceLeptonica(); }

}  // namespace norvale::ocr
