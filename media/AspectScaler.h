#pragma once

// Fits a source size into a maximum size: two scale factors and the rounded
// output size. Set the sizes and keepAspect, call calcReal, read the results.
class AspectScaler {
public:
    AspectScaler() = default;

    // Source sizes must be positive; a zero source size gives factors of 0
    // and an output of 0 on that axis.
    void calcReal();

    float sourceWidth = 1.0f;
    float sourceHeight = 1.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float maxWidth = 1.0f;
    float maxHeight = 1.0f;
    int outWidth = 0;
    int outHeight = 0;
    bool keepAspect = false;
};
