/*
 * Tests a scaler that computes x and y scale factors and an integer output size for fitting a
 * source size into a maximum size. With keepAspect set, the smaller factor is used for both axes.
 */
#include <gtest/gtest.h>

#include "media/AspectScaler.h"

TEST(AspectScaler, FitsSourceIntoMaximum) {
    struct Case {
        float srcW, srcH, maxW, maxH;
        bool keep;
        float sx, sy;
        int outW, outH;
    };
    // For 1000x500 into 640x480 the factors are 0.64 and 0.96; keeping the aspect uses 0.64 for
    // both and gives 640x320. 100x100 into 333x333 shows that scaling up is allowed.
    const Case cases[] = {
        {1366, 768, 1280, 720, false, 0.93704f, 0.9375f, 1280, 720},
        {1366, 768, 1280, 720, true, 0.93704f, 0.93704f, 1280, 720},
        {1000, 500, 640, 480, false, 0.64f, 0.96f, 640, 480},
        {1000, 500, 640, 480, true, 0.64f, 0.64f, 640, 320},
        {500, 1000, 640, 480, true, 0.48f, 0.48f, 240, 480},
        {800, 600, 400, 300, true, 0.5f, 0.5f, 400, 300},
        {100, 100, 333, 333, false, 3.33f, 3.33f, 333, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " into " << c.maxW << "x" << c.maxH
                                        << (c.keep ? " keeping aspect" : ""));
        AspectScaler s;
        s.sourceWidth = c.srcW;
        s.sourceHeight = c.srcH;
        s.maxWidth = c.maxW;
        s.maxHeight = c.maxH;
        s.keepAspect = c.keep;
        s.calcReal();
        EXPECT_NEAR(s.scaleX, c.sx, 1e-5);
        EXPECT_NEAR(s.scaleY, c.sy, 1e-5);
        EXPECT_EQ(s.outWidth, c.outW);
        EXPECT_EQ(s.outHeight, c.outH);
    }
}

TEST(AspectScaler, FreshObjectGivesUnitFactors) {
    AspectScaler s;
    s.calcReal();
    EXPECT_EQ(s.scaleX, 1.0f);
    EXPECT_EQ(s.scaleY, 1.0f);
    EXPECT_EQ(s.outWidth, 1);
    EXPECT_EQ(s.outHeight, 1);
}

// A zero source width gives factor 0 and width 0 instead of a division by zero. The height is
// unaffected: 480 into 480 is 1.
TEST(AspectScaler, ZeroSourceGivesZeroNotInfinity) {
    AspectScaler s;
    s.sourceWidth = 0;
    s.maxWidth = 640;
    s.maxHeight = 480;
    s.sourceHeight = 480;
    s.calcReal();
    EXPECT_EQ(s.scaleX, 0.0f);
    EXPECT_EQ(s.outWidth, 0);
    EXPECT_EQ(s.outHeight, 480);
}
