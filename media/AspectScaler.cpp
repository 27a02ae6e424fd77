/*
 * Scales a source size into a maximum size: a factor per axis, or with keepAspect the smaller one
 * for both. For example, 200x100 into 100x100 gives 0.5 and 100x50.
 */
#include "media/AspectScaler.h"

namespace {
float factor(float maxSize, float sourceSize) {
    return sourceSize > 0.0f ? maxSize / sourceSize : 0.0f;
}
}  // namespace

void AspectScaler::calcReal() {
    const float sx = factor(maxWidth, sourceWidth);
    const float sy = factor(maxHeight, sourceHeight);
    if (!keepAspect) {
        scaleX = sx;
        scaleY = sy;
    } else {
        scaleX = scaleY = sy > sx ? sx : sy;
    }
    outWidth = static_cast<int>(static_cast<double>(scaleX * sourceWidth) + 0.5);
    outHeight = static_cast<int>(static_cast<double>(sourceHeight * scaleY) + 0.5);
}
