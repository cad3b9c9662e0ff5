// Panning tables of the layouts, direction indexes, distance models, cone
// and Doppler as the gain step applies them.
#include "tests/QVAL/MixFixture.h"

// Adds one helper to the mixing fixture. The tests fill in a source, run the gain step on it, and
// read back the per-channel gains and the pitch ratio.
class SpatialTest : public MixFixture {
protected:
    // G of a source by itself: no panning, every channel the same.
    float Gain(ALsource& s)
    {
        // The source is taken by reference, so the flag stays set on the caller's source after the
        // call. With panning off, channel 0 can stand for the rest.
        s.noSpatialise = 1;
        ALsourceGains g;
        SourceComputeGains(&s, context, device.get(), 1.0f, &g, true);
        return g.gains[0];
    }
};

// A full turn is 512 steps with forward (1, 0) at 0 and +b a quarter turn on, so 45° gives 45 *
// 512 / 360 = 64. Negative angles wrap: (0, -1) is 270°, hence 384. The zero vector has no angle
// and must still give a valid index, 0.
TEST_F(SpatialTest, DirectionsMapToTableIndexes)
{
    struct Case {
        float a, b;
        int index;
    } cases[] = {{1, 0, 0}, {0, 1, 128}, {-1, 0, 256}, {0, -1, 384}, {1, 1, 64}, {-1, 1, 192}, {0, 0, 0}, {1, -1, 448}};
    for (const Case& c : cases) EXPECT_EQ(PanIndexFromDirection(c.a, c.b), c.index) << c.a << "," << c.b;
}

TEST_F(SpatialTest, LayoutsGiveTheirChannelOrderAndPanningTable)
{
    Use(AL_FORMAT_STEREO_FLOAT32, 48000);
    EXPECT_EQ(device->outputChannels, 2u);
    // Straight ahead lies midway between the two speakers, so each gets sqrt(1/2) and the squares
    // add up to 1.
    EXPECT_FLOAT_EQ(device->panning[0][kChannelFrontLeft], 0.7071068f);
    EXPECT_FLOAT_EQ(device->panning[0][kChannelFrontRight], 0.7071068f);
    EXPECT_FLOAT_EQ(device->panning[128][kChannelFrontRight], 1.0f) << "+b is hard right";

    Use(AL_FORMAT_MONO16, 48000);
    for (int k = 0; k < 512; ++k)
        for (int ch = 0; ch < 9; ++ch) ASSERT_EQ(device->panning[k][ch], ch == kChannelFrontCenter ? 1.0f : 0.0f);

    Use(AL_FORMAT_51CHN32, 48000);
    const int order51[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(device->outputChannels, 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(device->channelOrder[i], order51[i]);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(device->panning[k][kChannelLowFrequency], 0.0f) << k;
    EXPECT_FLOAT_EQ(device->panning[0][kChannelFrontCenter], 1.0f);

    Use(AL_FORMAT_61CHN32, 48000);
    // The order maps an output position to a channel index. This layout skips indexes 4 and 5, so
    // positions 4, 5 and 6 carry channels 6, 7 and 8; code that took position and index as equal
    // would pass for 5.1 and fail here.
    const int order61[7] = {0, 1, 2, 3, 6, 7, 8};
    EXPECT_EQ(device->outputChannels, 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(device->channelOrder[i], order61[i]);
    // Index 320 points between back-centre (180°) and side-left (-90°).
    EXPECT_GT(device->panning[320][kChannelBackCenter], 0.0f);
    EXPECT_GT(device->panning[320][kChannelSideLeft], 0.0f);
    // Index 320 is 320 * 360 / 512 = 225°, that is -135°, halfway between the two speakers. Power
    // is shared, so the squares of the gains add up to 1, not the gains themselves.
    EXPECT_FLOAT_EQ(device->panning[320][kChannelBackCenter] * device->panning[320][kChannelBackCenter] +
                        device->panning[320][kChannelSideLeft] * device->panning[320][kChannelSideLeft],
                    1.0f);
}

TEST_F(SpatialTest, ASourceAtTheListenerGetsTheEvenShareOnEveryChannel)
{
    Use(AL_FORMAT_51CHN32, 48000);
    ALsource s;
    ALsourceGains g;
    SourceComputeGains(&s, context, device.get(), 0.5f, &g, true);
    for (int i = 0; i < 6; ++i) {
        // Position 3 takes the whole 0.5 passed in, while the other five are scaled down by the
        // even share.
        const float expected = i == 3 ? 0.5f : EvenShare(6) * 0.5f;
        EXPECT_FLOAT_EQ(g.gains[i], expected) << i;
    }
    EXPECT_EQ(g.gains[6], 0.0f);
    EXPECT_FLOAT_EQ(g.pitch, 1.0f);
    // A far source to the right takes the table's pattern. Right is up x
    // forward, so with the listener facing +z it lies along +x.
    const float facing[6] = {0, 0, 1, 0, 1, 0};
    // The first three values are forward (0, 0, 1) and the last three up (0, 1, 0); up x forward
    // is then (1, 0, 0), the axis the source is moved along.
    qvalListenerfv(AL_ORIENTATION, facing);
    s.position[0] = 100.0f;
    SourceComputeGains(&s, context, device.get(), 1.0f, &g, true);
    EXPECT_EQ(g.gains[0], 0.0f) << "nothing on front-left";
    EXPECT_GT(g.gains[1] + g.gains[5], g.gains[2]);
}

// Worked from the rows: inverse is 1 / (1 + 1 * (4 - 1)) = 0.25, and clamping the distance to 2
// makes it 1 / 2. Linear is 1 - (0 - 2) / (10 - 2) = 1.25, so without clamping a source inside the
// reference distance gets louder than 1. Exponent is 4^-2 = 0.0625, clamped 2^-2 = 0.25. The fade
// models reach 0 at the maximum distance and stay there.
TEST_F(SpatialTest, DistanceModelsAtTheirEdges)
{
    struct Case {
        const char* name;
        uint32_t model;
        float ref, max, roll, dist, gain;
    } cases[] = {
        {"none", 0, 1, 10, 1, 5, 1.0f},
        {"inverse", AL_INVERSE_DISTANCE, 1, 10, 1, 4, 0.25f},
        {"inverse, beyond max", AL_INVERSE_DISTANCE, 1, 2, 1, 4, 0.25f},
        {"inverse clamped at max", AL_INVERSE_DISTANCE_CLAMPED, 1, 2, 1, 4, 0.5f},
        {"inverse clamped, max below ref", AL_INVERSE_DISTANCE_CLAMPED, 5, 2, 1, 40, 1.0f},
        {"linear, inside ref", AL_LINEAR_DISTANCE, 2, 10, 1, 0, 1.25f},
        {"linear at max", AL_LINEAR_DISTANCE, 2, 10, 1, 10, 0.0f},
        {"linear clamped inside ref", AL_LINEAR_DISTANCE_CLAMPED, 2, 10, 1, 0, 1.0f},
        {"exponent", AL_EXPONENT_DISTANCE, 1, 100, 2, 4, 0.0625f},
        {"exponent clamped", AL_EXPONENT_DISTANCE_CLAMPED, 1, 2, 2, 4, 0.25f},
        {"inverse fade at max", AL_INVERSE_DISTANCE_FADE, 1, 10, 1, 10, 0.0f},
        {"inverse fade beyond max", AL_INVERSE_DISTANCE_FADE, 1, 10, 1, 50, 0.0f},
        {"exponent fade at max", AL_EXPONENT_DISTANCE_FADE, 1, 10, 1, 10, 0.0f},
        {"exponent fade at ref", AL_EXPONENT_DISTANCE_FADE, 1, 10, 1, 1, 1.0f},
    };
    for (const Case& c : cases) {
        ALsource s;
        s.distanceModel = c.model;
        s.referenceDistance = c.ref;
        s.maxDistance = c.max;
        s.rolloffFactor = c.roll;
        s.position[0] = c.dist;
        EXPECT_NEAR(Gain(s), c.gain, 1e-6) << c.name;
    }
}

TEST_F(SpatialTest, ConeMinimumGainAndListenerGain)
{
    ALsource s;
    // Model 0 leaves the distance gain at 1, so the result is the cone's gain alone.
    s.distanceModel = 0;
    s.coneInnerAngle = 30;
    s.coneOuterAngle = 60;
    s.coneOuterGain = 0.25f;
    // A zero direction counts as 90°: outside the cone.
    EXPECT_FLOAT_EQ(Gain(s), 0.25f);
    s.minGain = 0.5f;
    EXPECT_FLOAT_EQ(Gain(s), 0.5f);
    // The minimum has raised 0.25 to 0.5, and the listener halves that to 0.25. In the other order
    // 0.25 * 0.5 = 0.125 would be raised to 0.5.
    context->listenerGain = 0.5f;
    EXPECT_FLOAT_EQ(Gain(s), 0.25f) << "the listener gain applies after the minimum";
}

TEST_F(SpatialTest, DopplerRatioIsClampedInsideTheSpeedOfSound)
{
    ALsource s;
    // The source must stand away from the listener, since the velocity counts along the line
    // between them.
    s.position[0] = 10.0f;
    const float SS = 343.3f;
    struct Case {
        float velocity;   // along -x: towards the listener
        float ratio;
    } cases[] = {
        {0, 1.0f},
        {-SS, SS / (SS - (SS - 1.0f))},         // exactly the speed of sound: one unit inside
        {-10 * SS, SS / (SS - (SS - 1.0f))},
        {SS * 10, SS / (SS - (1.0f - SS))},     // away, clamped likewise
    };
    for (const Case& c : cases) {
        s.velocity[0] = c.velocity;
        ALsourceGains g;
        SourceComputeGains(&s, context, device.get(), 1.0f, &g, true);
        EXPECT_FLOAT_EQ(g.pitch, c.ratio) << c.velocity;
        // Without the clamp a source approaching at exactly the speed of sound would divide by
        // zero. Held at 342.3 it gives 343.3 / 1 = 343.3; moving away it gives 343.3 / 685.6,
        // about 0.5.
        EXPECT_TRUE(std::isfinite(g.pitch));
    }
    // Doppler off: neutral ratio, whatever the pitch.
    s.dopplerFactor = 0.0f;
    s.pitch = 2.0f;
    ALsourceGains g;
    SourceComputeGains(&s, context, device.get(), 1.0f, &g, true);
    // The velocity is still ten times the speed of sound from the last case and the pitch is 2,
    // yet neither shows in the ratio.
    EXPECT_EQ(g.pitch, 1.0f);
}

TEST_F(SpatialTest, DopplerOffPlaysThePitchOnce)
{
    // Pitch 2 with the Doppler factor 0 steps two frames per output frame.
    const std::vector<float> s(1000, 0.1f);
    const uint32_t id = Source(FloatBuffer(s, 1, 48000));
    qvalSourcef(id, AL_DOPPLER_FACTOR, 0.0f);
    qvalSourcef(id, AL_PITCH, 2.0f);
    qvalSourcePlay(id);
    Block(100);
    // 100 output frames at two steps each make 200. A pitch applied twice would give 400, and a
    // lost one 100.
    EXPECT_EQ(Src(id)->sampleOffset, 200u);
}
