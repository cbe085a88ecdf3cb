#include "ocr/platform.h"

#include <leptonica/allheaders.h>

#include <utility>

namespace norvale::ocr {

WorkingImage::WorkingImage(Pix* pix, double resolution) : pix_(pix), resolution_(resolution) {}

WorkingImage::WorkingImage(WorkingImage&& other) noexcept
    : pix_(std::exchange(other.pix_, nullptr)), resolution_(other.resolution_) {}

WorkingImage& WorkingImage::operator=(WorkingImage&& other) noexcept {
  if (this != &other) {
    if (pix_) pixDestroy(&pix_);
    pix_ = std::exchange(other.pix_, nullptr);
    resolution_ = other.resolution_;
  }
  return *this;
}

WorkingImage::~WorkingImage() {
  if (pix_) pixDestroy(&pix_);
}

int WorkingImage::width() const { return pix_ ? pixGetWidth(pix_) : 0; }
int WorkingImage::height() const { return pix_ ? pixGetHeight(pix_) : 0; }

}  // namespace norvale::ocr
