// Shared by the game-level sequence tests: a white sprite, keyframes of
// parameter tracks and graphic tracks, on top of the layer tests' game of
// one room run by vantor on lavapipe.
#pragma once
#include "tests/Layers/LayerGameTest.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/SpriteWriter.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct SequenceGameTest : LayerGameTest {
    // A 16 x 16 white page made by PIL.
    std::vector<uint8_t> WhitePage()
    {
        const std::string png = dir + "/white.png";
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image\nImage.new('RGBA', (16, 16), (255, 255, 255, 255)).save('" +
                                png + "')\"";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string bytes = Vantor_ReadFile(png);
        return {bytes.begin(), bytes.end()};
    }
    // s_white: 16 x 16, white, its origin at its centre.
    void WhiteSprite(CGameWriter& writer)
    {
        WriterPageEntry entry;
        entry.width = entry.cropWidth = entry.fullWidth = 16;
        entry.height = entry.cropHeight = entry.fullHeight = 16;
        WriterSprite sprite;
        sprite.name = "s_white";
        sprite.width = sprite.height = 16;
        sprite.right = sprite.bottom = 15;
        sprite.xOrigin = sprite.yOrigin = 8;
        WriterPageEntry frame;
        frame.tpagAt = SpriteWriter_TpagEntryAt(1, 0);
        sprite.frames = {frame};
        SpriteWriter_Write(writer, {sprite});
        WriterTexturePage page;
        page.image = WhitePage();
        SpriteWriter_WritePages(writer, {entry}, {page});
    }
    static WriterChannel Real(int32_t channel, float value)
    {
        WriterChannel c;
        c.channel = channel;
        c.value = value;
        return c;
    }
    static WriterKeyframe Key(float position, float length, std::vector<WriterChannel> data)
    {
        WriterKeyframe k;
        k.position = position;
        k.length = length;
        k.data = std::move(data);
        return k;
    }
    static WriterTrack Parameter(const std::string& kind, const std::string& name, int32_t id, std::vector<WriterKeyframe> keys)
    {
        WriterTrack t = SequenceWriter_Track(kind, name);
        t.subType = id;
        t.interpolation = 1;
        t.keys = std::move(keys);
        return t;
    }
    // An object of the name running the given events ({type, subtype, code}).
    static WriterObject EventObject(const std::string& name, std::vector<WriterEvent> events)
    {
        WriterObject o;
        o.name = name;
        o.events = std::move(events);
        return o;
    }
    // A room with one instance (100001) of object 0 on the layer "Instances"
    // (id 3), under the layers given.
    static WriterRoom OneInstanceRoom(const std::string& name, std::vector<WriterLayer> layers)
    {
        WriterRoom room;
        room.name = name;
        WriterInstance i;
        i.object = 0;
        i.id = 100001;
        room.instances = {i};
        room.layers = std::move(layers);
        room.layers.push_back(WriterLayers_Instances("Instances", 3, {100001}));
        return room;
    }
    // A graphic track showing s_white from 0 for `length` frames.
    static WriterTrack Graphic(float length, std::vector<WriterTrack> parameters)
    {
        WriterTrack g = SequenceWriter_Track("GraphicTrack", "white");
        WriterChannel sprite;
        sprite.index = 0;
        g.keys = {Key(0, length, {sprite})};
        g.children = std::move(parameters);
        return g;
    }
};
