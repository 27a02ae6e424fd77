#include "platform/ScreenGrabber.h"

#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Byte index of an 8-bit channel inside a 32-bit pixel, or -1.
int channelByte(unsigned long mask, int byteOrder) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (mask == (0xfful << shift)) {
            int index = shift / 8;
            return byteOrder == LSBFirst ? index : 3 - index;
        }
    }
    return -1;
}

// Whether the image's pixels are 32-bit blue, green, red, pad.
bool isBgrx(const XImage* img) {
    return img->bits_per_pixel == 32 && channelByte(img->red_mask, img->byte_order) == 2 &&
           channelByte(img->green_mask, img->byte_order) == 1 &&
           channelByte(img->blue_mask, img->byte_order) == 0;
}

// Scales the bits of mask in pixel to 0..255.
uint8_t channelValue(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    return uint8_t(((pixel & mask) >> shift) * 255 / max);
}

// One output row from 32-bit pixels whose red, green and blue are bytes R, G
// and B; identity: output columns read consecutive source pixels.
template <int R, int G, int B>
void convertRow(const uint8_t* src, const int* col, uint8_t* dst, int first, int end,
                bool identity) {
    uint8_t* d = dst + size_t(first) * 3;
    if (identity) {
        const uint8_t* p = src + size_t(col[first]) * 4;
        for (int n = end - first; n > 0; --n, p += 4, d += 3) {
            d[0] = p[R];
            d[1] = p[G];
            d[2] = p[B];
        }
        return;
    }
    for (int ox = first; ox < end; ++ox, d += 3) {
        const uint8_t* p = src + size_t(col[ox]) * 4;
        d[0] = p[R];
        d[1] = p[G];
        d[2] = p[B];
    }
}

// Source coordinate sampled by output index i: the centre of output pixel i
// mapped into the source span.
int sampleAt(int i, int srcStart, int srcLen, int outLen) {
    return srcStart + int((int64_t(2 * i + 1) * srcLen) / (int64_t(2) * outLen));
}

// The image header only: its pixels and segment info belong to the grabber.
void destroyHeader(XImage*& img) {
    if (!img) return;
    img->data = nullptr;
    img->obdata = nullptr;
    XDestroyImage(img);
    img = nullptr;
}

// A shared-memory segment attached by this process and the server (mode
// 0600, removed as soon as both have attached it), with an image header
// over it for the last size read. Detached at its end.
struct ShmSegment {
    explicit ShmSegment(Display* dpy) : dpy(dpy) {}
    ~ShmSegment() { release(); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    bool ensure(size_t bytes);
    void release();
    // The area (x, y, w, h) of root read into the segment; null when the
    // read failed.
    XImage* read(Window root, Visual* visual, int depth, int x, int y, int w, int h);

    Display* dpy;
    void* addr = nullptr;
    size_t bytes = 0;
    XShmSegmentInfo info{};  // referenced by image
    XImage* image = nullptr;
};

void ShmSegment::release() {
    destroyHeader(image);
    if (addr) {
        XShmDetach(dpy, &info);
        XSync(dpy, False);
        shmdt(addr);
        addr = nullptr;
        bytes = 0;
    }
}

bool ShmSegment::ensure(size_t want) {
    if (addr && bytes >= want) return true;
    release();
    int id = shmget(IPC_PRIVATE, want, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    XShmSegmentInfo si{};
    si.shmid = id;
    si.shmaddr = static_cast<char*>(at);
    si.readOnly = False;
    unsigned long errors = x11ErrorCount(dpy);
    bool attached = XShmAttach(dpy, &si) == True;
    XSync(dpy, False);
    // Once both sides are attached the segment can go; it lives until detached.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached || x11ErrorCount(dpy) != errors) {
        if (attached) {
            XShmDetach(dpy, &si);
            XSync(dpy, False);
        }
        shmdt(at);
        return false;
    }
    addr = at;
    bytes = want;
    info = si;
    return true;
}

XImage* ShmSegment::read(Window root, Visual* visual, int depth, int x, int y, int w, int h) {
    if (!image || image->width != w || image->height != h) {
        destroyHeader(image);
        image = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &info, unsigned(w), unsigned(h));
        if (image && size_t(image->bytes_per_line) * size_t(h) > bytes) destroyHeader(image);
        if (image) image->data = static_cast<char*>(addr);
    }
    if (!image) return nullptr;
    unsigned long errors = x11ErrorCount(dpy);
    if (XShmGetImage(dpy, root, image, x, y, AllPlanes) && x11ErrorCount(dpy) == errors) return image;
    return nullptr;
}

}  // namespace

struct ScreenGrabber::Impl {
    Impl(Display* dpy, bool useSharedMemory);
    bool refreshScreenSize();
    XImage* readShared(int x, int y, int w, int h);
    // The direct read into picture buffer number buffer; null when it failed.
    XImage* readInto(int buffer, int x, int y, int w, int h);
    // grabBgrx into picture buffer number buffer, or the scratch segment (-1).
    bool grabDirect(int buffer, int x, int y, int w, int h, PixelRows& out);
    XImage* readArea(int x, int y, int w, int h);
    void buildTables(int srcX, int srcY, int srcW, int srcH, int outW, int outH, int cx0,
                     int cy0, int cx1, int cy1);
    bool grab(int srcX, int srcY, int srcW, int srcH, uint8_t* out, int outW, int outH);

    Display* dpy_;
    Window root_;
    Visual* visual_;
    int depth_;
    int screenW_ = 0;
    int screenH_ = 0;

    // The segment of grab() and grabBgrx(), kept attached, and the picture
    // buffers of grabBgrxInto().
    bool shmWanted_ = false;
    ShmSegment shm_;
    std::vector<std::unique_ptr<ShmSegment>> buffers_;
    bool notBgrx_ = false;          // an image showed the screen is not BGRX
    XImage* plainImage_ = nullptr;  // from XGetImage, freed after each grab

    // Sampling tables of the last geometry: source column per output column
    // and source row per output row, relative to the area read (-1: off the
    // screen).
    struct Key {
        int srcX, srcY, srcW, srcH, outW, outH, cx0, cy0, cx1, cy1;
        bool operator==(const Key&) const = default;
    };
    Key key_{};
    bool haveTables_ = false;
    std::vector<int> colOffset_;
    std::vector<int> rowIndex_;
    int firstCol_ = 0;  // output columns [firstCol_, endCol_) read the screen
    int endCol_ = 0;
    bool identityCols_ = false;  // those columns read consecutive pixels
};

ScreenGrabber::Impl::Impl(Display* dpy, bool useSharedMemory)
    : dpy_(dpy),
      root_(DefaultRootWindow(dpy)),
      visual_(DefaultVisual(dpy, DefaultScreen(dpy))),
      depth_(DefaultDepth(dpy, DefaultScreen(dpy))),
      shm_(dpy) {
    installX11ErrorHandler();
    screenW_ = DisplayWidth(dpy, DefaultScreen(dpy));
    screenH_ = DisplayHeight(dpy, DefaultScreen(dpy));
    shmWanted_ = useSharedMemory && XShmQueryExtension(dpy_) == True;
}

ScreenGrabber::ScreenGrabber(Display* dpy, bool useSharedMemory)
    : d_(std::make_unique<Impl>(dpy, useSharedMemory)) {}

ScreenGrabber::~ScreenGrabber() = default;

int ScreenGrabber::screenWidth() const { return d_->screenW_; }
int ScreenGrabber::screenHeight() const { return d_->screenH_; }
bool ScreenGrabber::usesSharedMemory() const { return d_->shmWanted_; }

bool ScreenGrabber::grab(int srcX, int srcY, int srcW, int srcH, uint8_t* out, int outW,
                         int outH) {
    return d_->grab(srcX, srcY, srcW, srcH, out, outW, outH);
}

bool ScreenGrabber::Impl::refreshScreenSize() {
    Window rootRet;
    int x, y;
    unsigned int w, h, border, depth;
    unsigned long errors = x11ErrorCount(dpy_);
    if (!XGetGeometry(dpy_, root_, &rootRet, &x, &y, &w, &h, &border, &depth) ||
        x11ErrorCount(dpy_) != errors)
        return false;
    screenW_ = int(w);
    screenH_ = int(h);
    return true;
}

XImage* ScreenGrabber::Impl::readShared(int x, int y, int w, int h) {
    if (!shmWanted_) return nullptr;
    // Room for the whole screen, so that a region change does not
    // reallocate the segment.
    size_t want = size_t(std::max(screenW_, w)) * size_t(std::max(screenH_, h)) * 4;
    if (!shm_.ensure(want)) {
        // No segment (a remote server, none left): read plainly from now on.
        shm_.release();
        shmWanted_ = false;
        return nullptr;
    }
    // A failed read (the screen changed size under us) keeps shared memory
    // for the next grab; this one is read plainly.
    return shm_.read(root_, visual_, depth_, x, y, w, h);
}

XImage* ScreenGrabber::Impl::readInto(int buffer, int x, int y, int w, int h) {
    if (buffer < 0) return nullptr;
    if (size_t(buffer) >= buffers_.size()) buffers_.resize(size_t(buffer) + 1);
    auto& seg = buffers_[size_t(buffer)];
    if (!seg) seg = std::make_unique<ShmSegment>(dpy_);
    // Exactly the area: a recording's region does not change.
    if (!seg->ensure(size_t(w) * size_t(h) * 4)) return nullptr;
    return seg->read(root_, visual_, depth_, x, y, w, h);
}

XImage* ScreenGrabber::Impl::readArea(int x, int y, int w, int h) {
    if (XImage* img = readShared(x, y, w, h)) return img;
    unsigned long errors = x11ErrorCount(dpy_);
    plainImage_ = XGetImage(dpy_, root_, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (plainImage_ && x11ErrorCount(dpy_) != errors) {
        XDestroyImage(plainImage_);
        plainImage_ = nullptr;
    }
    return plainImage_;
}

void ScreenGrabber::Impl::buildTables(int srcX, int srcY, int srcW, int srcH, int outW, int outH,
                                int cx0, int cy0, int cx1, int cy1) {
    Key key{srcX, srcY, srcW, srcH, outW, outH, cx0, cy0, cx1, cy1};
    if (haveTables_ && key == key_) return;
    key_ = key;
    haveTables_ = true;
    colOffset_.assign(size_t(outW), -1);
    rowIndex_.assign(size_t(outH), -1);
    firstCol_ = outW;
    endCol_ = 0;
    for (int ox = 0; ox < outW; ++ox) {
        int sx = sampleAt(ox, srcX, srcW, outW);
        if (sx >= cx0 && sx < cx1) {
            colOffset_[size_t(ox)] = sx - cx0;
            firstCol_ = std::min(firstCol_, ox);
            endCol_ = ox + 1;
        }
    }
    identityCols_ = firstCol_ < endCol_;
    for (int ox = firstCol_; ox < endCol_ && identityCols_; ++ox)
        identityCols_ = colOffset_[size_t(ox)] == colOffset_[size_t(firstCol_)] + (ox - firstCol_);
    for (int oy = 0; oy < outH; ++oy) {
        int sy = sampleAt(oy, srcY, srcH, outH);
        if (sy >= cy0 && sy < cy1) rowIndex_[size_t(oy)] = sy - cy0;
    }
}

bool ScreenGrabber::Impl::grab(int srcX, int srcY, int srcW, int srcH, uint8_t* out,
                               int outW, int outH) {
    if (outW <= 0 || outH <= 0 || !out) return false;
    const size_t rowBytes = size_t(outW) * 3;
    auto black = [&] { std::memset(out, 0, rowBytes * size_t(outH)); };
    if (srcW <= 0 || srcH <= 0) {
        black();
        return false;
    }
    refreshScreenSize();

    // The part of the source that lies on the screen.
    int cx0 = std::max(srcX, 0), cy0 = std::max(srcY, 0);
    int cx1 = int(std::min<int64_t>(int64_t(srcX) + srcW, screenW_));
    int cy1 = int(std::min<int64_t>(int64_t(srcY) + srcH, screenH_));
    if (cx1 <= cx0 || cy1 <= cy0) {  // all off-screen
        black();
        return true;
    }
    buildTables(srcX, srcY, srcW, srcH, outW, outH, cx0, cy0, cx1, cy1);
    if (firstCol_ >= endCol_) {
        black();
        return true;
    }
    XImage* img = readArea(cx0, cy0, cx1 - cx0, cy1 - cy0);
    if (!img) {
        black();
        return false;
    }

    const auto* data = reinterpret_cast<const uint8_t*>(img->data);
    const size_t stride = size_t(img->bytes_per_line);
    int ri = -1, gi = -1, bi = -1;
    if (img->bits_per_pixel == 32) {
        ri = channelByte(img->red_mask, img->byte_order);
        gi = channelByte(img->green_mask, img->byte_order);
        bi = channelByte(img->blue_mask, img->byte_order);
    }
    const bool fast = ri >= 0 && gi >= 0 && bi >= 0;
    const bool bgrx = ri == 2 && gi == 1 && bi == 0;  // the usual 24-bit visual

    int lastRow = -1;
    uint8_t* lastOut = nullptr;
    for (int oy = 0; oy < outH; ++oy) {
        int row = rowIndex_[size_t(oy)];
        uint8_t* dst = out + size_t(oy) * rowBytes;
        if (row < 0) {
            std::memset(dst, 0, rowBytes);
            continue;
        }
        if (row == lastRow) {
            std::memcpy(dst, lastOut, rowBytes);
            continue;
        }
        std::memset(dst, 0, size_t(firstCol_) * 3);
        std::memset(dst + size_t(endCol_) * 3, 0, size_t(outW - endCol_) * 3);
        if (bgrx) {
            convertRow<2, 1, 0>(data + size_t(row) * stride, colOffset_.data(), dst, firstCol_,
                                endCol_, identityCols_);
        } else if (fast) {
            const uint8_t* src = data + size_t(row) * stride;
            const int* col = colOffset_.data();
            for (int ox = firstCol_; ox < endCol_; ++ox) {
                const uint8_t* p = src + size_t(col[ox]) * 4;
                uint8_t* d = dst + size_t(ox) * 3;
                d[0] = p[ri];
                d[1] = p[gi];
                d[2] = p[bi];
            }
        } else {
            for (int ox = firstCol_; ox < endCol_; ++ox) {
                unsigned long px = XGetPixel(img, colOffset_[size_t(ox)], row);
                uint8_t* d = dst + size_t(ox) * 3;
                d[0] = channelValue(px, img->red_mask);
                d[1] = channelValue(px, img->green_mask);
                d[2] = channelValue(px, img->blue_mask);
            }
        }
        lastRow = row;
        lastOut = dst;
    }
    if (plainImage_) {
        XDestroyImage(plainImage_);
        plainImage_ = nullptr;
    }
    return true;
}

bool ScreenGrabber::Impl::grabDirect(int buffer, int x, int y, int w, int h, PixelRows& out) {
    if (w <= 0 || h <= 0 || !shmWanted_) return false;
    refreshScreenSize();
    if (x < 0 || y < 0 || int64_t(x) + w > screenW_ || int64_t(y) + h > screenH_) return false;
    // The screen's layout never changes: once an image showed it is not
    // BGRX, the area is not read only to be read again by grab().
    if (notBgrx_) return false;
    XImage* img = buffer < 0 ? readShared(x, y, w, h) : readInto(buffer, x, y, w, h);
    if (!img) return false;
    if (!isBgrx(img)) {
        notBgrx_ = true;
        return false;
    }
    out.data = reinterpret_cast<uint8_t*>(img->data);
    out.width = w;
    out.height = h;
    out.stride = size_t(img->bytes_per_line);
    out.layout = PixelLayout::kBgrx;
    return true;
}

bool ScreenGrabber::grabBgrx(int x, int y, int w, int h, PixelRows& out) { return d_->grabDirect(-1, x, y, w, h, out); }

bool ScreenGrabber::grabBgrxInto(int buffer, int x, int y, int w, int h, PixelRows& out) {
    return buffer >= 0 && d_->grabDirect(buffer, x, y, w, h, out);
}

bool ScreenGrabber::grabScreen(std::vector<uint8_t>& out, int& width, int& height) {
    d_->refreshScreenSize();
    width = d_->screenW_;
    height = d_->screenH_;
    out.assign(size_t(width) * size_t(height) * 3, 0);
    return grab(0, 0, width, height, out.data(), width, height);
}

}  // namespace platform
