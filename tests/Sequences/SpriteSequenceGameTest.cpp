// What sprite_get_info shows of a sprite's own sequence, through a game run
// by vantor: its playback speed and type, its broadcast messages (keyframes
// in position order, the data of each keyframe's first channel-map bucket,
// a keyframe just short of the end put at the end, a second keyframe at a
// used position refused) and its first track's keyframes with their image
// indices; and what a sprite without a sequence, or with empty lists, shows.
// Sprites added by texturegroup_add get their sequence from the
// definition's "messages" and "frame_info", given as JSON text or as a struct.
#include "tests/Graphics_API/DirectX11/ScriptedGame.h"
#include "tests/support/SequenceWriter.h"
#include "tests/support/SpriteWriter.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace sprite_sequence_game_test {
namespace {

class SpriteSequenceGame : public ScriptedGame {};

WriterKeyframe FrameKey(float position, float length, std::vector<std::pair<int32_t, int32_t>> records)
{
    WriterKeyframe k;
    k.position = position;
    k.length = length;
    k.channels = 0;
    k.records = std::move(records);
    return k;
}

WriterMessageKey MessageKey(float position, std::vector<WriterMessageChannel> channels, float length = 0)
{
    WriterMessageKey k;
    k.position = position;
    k.length = length;
    k.channels = std::move(channels);
    return k;
}

// Sprite 0 "s_plain": no sequence, its own speed 12 per game frame.
// Sprite 1 "s_timed": a sequence of length 10 at 8 frames per second whose
//   message keyframes are stored as
//     10 - 0.0001 (length 5): "end"         -> put at 10, length 0
//     2: channel 0 "zero", channel 1 "one", "two"
//                                           -> channel 1 sits in the first bucket
//     0: "start" and a message with no text
//     2: "dup"                              -> refused, 2 is used
//     10 - 0.0003: "late"                   -> kept where it is
//   and whose tracks are stored as a graphic track, then the sprite-frames
//   track (the first track once read) with keyframes
//     5 (length 4) without channels, 0 (length 2) image 3,
//     2 (length 1) channel 0 image 5 and channel 1 image 7, 2 again image 9.
// Sprite 2 "s_bare": a sequence with no messages and a sprite-frames track
//   without keyframes. Sprite 3 "s_trackless": a sequence with no track.
void AddSprites(CGameWriter& w)
{
    WriterSprite plain = SpriteWriter_Frames("s_plain", 4, 2, LAYOUT_V2);
    plain.speed = 12;
    plain.speedType = 1;
    WriterSprite timed = SpriteWriter_Frames("s_timed", 4, 2, LAYOUT_V2);
    timed.sequence = true;
    WriterSequence& s = timed.ownSequence;
    s.playbackSpeed = 8;
    s.playbackSpeedType = 0;
    s.length = 10;
    s.messageKeys = {MessageKey(10 - 0.0001f, {{0, {"end"}}}, 5), MessageKey(2, {{0, {"zero"}}, {1, {"one", "two"}}}),
                     MessageKey(0, {{0, {"start", ""}}}), MessageKey(2, {{0, {"dup"}}}), MessageKey(10 - 0.0003f, {{0, {"late"}}})};
    WriterTrack frames = SequenceWriter_Track("SpriteFramesTrack", "frames");
    frames.keys = {FrameKey(5, 4, {}), FrameKey(0, 2, {{0, 3}}), FrameKey(2, 1, {{0, 5}, {1, 7}}), FrameKey(2, 6, {{0, 9}})};
    s.tracks = {SequenceWriter_Track("GraphicTrack", "graphic", {{0, 1}}), frames};
    WriterSprite bare = SpriteWriter_Frames("s_bare", 4, 2, LAYOUT_V2);
    bare.sequence = true;
    bare.ownSequence.tracks = {SequenceWriter_Track("SpriteFramesTrack", "none")};
    WriterSprite trackless = SpriteWriter_Frames("s_trackless", 4, 2, LAYOUT_V2);
    trackless.sequence = true;
    SpriteWriter_Write(w, {plain, timed, bare, trackless});
}

TEST_F(SpriteSequenceGame, SpriteInfoShowsTheTimingMessagesAndFramesOfTheSpritesSequence)
{
    Script script;
    for (int sprite = 0; sprite < 4; ++sprite) {
        const std::string n = std::to_string(sprite);
        script.Set("info", "sprite_get_info", {n});
        script.Print("speed" + n, "struct_get", {"$info", "'frame_speed'"}).Print("type" + n, "struct_get", {"$info", "'frame_type'"});
        for (const char* list : {"messages", "frame_info"}) {
            const std::string label = std::string(list) + n;
            script.Set("list", "struct_get", {"$info", "'" + std::string(list) + "'"})
                .Print(label + "_kind", "typeof", {"$list"})
                .Print(label, "json_stringify", {"$list"});
        }
    }
    Run(script, AddSprites);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::map<std::string, std::string> want = {
        {"speed0", "12"}, {"type0", "1"}, {"messages0_kind", "undefined"}, {"frame_info0_kind", "undefined"},
        {"speed1", "8"}, {"type1", "0"}, {"messages1_kind", "array"}, {"frame_info1_kind", "array"},
        {"messages1", "[{\"frame\":0.0,\"message\":\"start\"},{\"frame\":0.0,\"message\":null},"
                      "{\"frame\":2.0,\"message\":\"one\"},{\"frame\":2.0,\"message\":\"two\"},"
                      "{\"frame\":9.999699592590332,\"message\":\"late\"},{\"frame\":10.0,\"message\":\"end\"}]"},
        {"frame_info1", "[{\"frame\":0.0,\"duration\":2.0,\"image_index\":3.0},{\"frame\":2.0,\"duration\":1.0,\"image_index\":7.0},"
                        "{\"frame\":5.0,\"duration\":4.0,\"image_index\":null}]"},
        {"speed2", "30"}, {"type2", "0"}, {"messages2_kind", "number"}, {"messages2", "0.0"}, {"frame_info2_kind", "number"},
        {"frame_info2", "0.0"},
        {"messages3_kind", "number"}, {"messages3", "0.0"}, {"frame_info3_kind", "undefined"}};
    for (const auto& [label, value] : want) EXPECT_EQ(printed[label], value) << label << "\n" << result.output;
}

// The sprite definitions of a texture group, their names prefixed:
//   msgs: 3 frames at 15 per game frame; messages 3 "a", 3 "b", 1 "c", a
//     number (skipped), 3 "d" -> keyframes 1 ["c"], 3 ["a", "b"]; the run
//     at 3 that follows is refused; no frame_info: one key per frame.
//   timed: 2 frames; frame_info 0 (2, image 1), 2 (1, image 0), 0 again
//     (refused), and one with no keys (frame 0 again: refused too).
//   plain: no messages, no frame_info: no sequence.
//   notarray: "messages" 1 -> the problem is logged, no sequence.
//   badkey: a message with "text" in place of "message" -> logged; the
//     message at frame 2 has no text.
std::string Definition(const std::string& prefix)
{
    const std::string frames = R"(\"frames\": [{}, {}, {}])";
    return R"({\"sprites\": {\")" + prefix + R"(msgs\": {)" + frames + R"(, \"frame_speed\": 15, \"frame_type\": 1, \"messages\": [)"
           R"({\"frame\": 3, \"message\": \"a\"}, {\"frame\": 3, \"message\": \"b\"}, {\"frame\": 1, \"message\": \"c\"}, 7, )"
           R"({\"message\": \"d\", \"frame\": 3}]}, \")" +
           prefix + R"(timed\": {\"frames\": [{}, {}], \"frame_info\": [{\"frame\": 0, \"duration\": 2, \"image_index\": 1}, )"
           R"({\"frame\": 2, \"duration\": 1, \"image_index\": 0}, {\"frame\": 0, \"duration\": 5, \"image_index\": 1}, {}]}, \")" +
           prefix + R"(plain\": {)" + frames + R"(}, \")" + prefix + R"(notarray\": {)" + frames + R"(, \"messages\": 1}, \")" + prefix +
           R"(badkey\": {)" + frames + R"(, \"messages\": [{\"frame\": 2, \"text\": \"x\"}]}}})";
}

TEST_F(SpriteSequenceGame, TextureGroupDefinitionsMakeTheSpritesSequence)
{
    Script script;
    script.Set("page", "buffer_create", {"16", "0", "1"})
        .Do("texturegroup_add", {"'byjson'", "$page", "'" + Definition("j_") + "'"})
        .Set("def", "json_parse", {"'" + Definition("s_") + "'"})
        .Do("texturegroup_add", {"'bystruct'", "$page", "$def"});
    const char* const sprites[] = {"msgs", "timed", "plain", "notarray", "badkey"};
    for (const char* prefix : {"j_", "s_"}) {
        for (const char* sprite : sprites) {
            const std::string name = std::string(prefix) + sprite;
            script.Set("index", "asset_get_index", {"'" + name + "'"}).Set("info", "sprite_get_info", {"$index"});
            script.Print(name + "_speed", "struct_get", {"$info", "'frame_speed'"})
                .Print(name + "_type", "struct_get", {"$info", "'frame_type'"});
            for (const char* list : {"messages", "frame_info"})
                script.Set("list", "struct_get", {"$info", "'" + std::string(list) + "'"})
                    .Print(name + "_" + list + "_kind", "typeof", {"$list"})
                    .Print(name + "_" + list, "json_stringify", {"$list"});
        }
    }
    Run(script);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // json_stringify lists a struct's members in the order its slot map
    // holds them, which here puts "image_index" before "duration".
    const std::map<std::string, std::string> want = {
        {"msgs_speed", "15"}, {"msgs_type", "1"},
        {"msgs_messages", "[{\"frame\":1.0,\"message\":\"c\"},{\"frame\":3.0,\"message\":\"a\"},{\"frame\":3.0,\"message\":\"b\"}]"},
        {"msgs_frame_info", "[{\"frame\":0.0,\"image_index\":0.0,\"duration\":1.0},{\"frame\":1.0,\"image_index\":1.0,\"duration\":1.0},"
                            "{\"frame\":2.0,\"image_index\":2.0,\"duration\":1.0}]"},
        {"timed_speed", "30"}, {"timed_messages_kind", "number"}, {"timed_messages", "0.0"},
        {"timed_frame_info", "[{\"frame\":0.0,\"image_index\":1.0,\"duration\":2.0},{\"frame\":2.0,\"image_index\":0.0,\"duration\":1.0}]"},
        {"plain_messages_kind", "undefined"}, {"plain_frame_info_kind", "undefined"},
        {"notarray_messages_kind", "undefined"}, {"notarray_frame_info_kind", "undefined"},
        {"badkey_messages", "[{\"frame\":2.0,\"message\":null}]"}, {"badkey_frame_info_kind", "array"}};
    for (const char* prefix : {"j_", "s_"})
        for (const auto& [label, value] : want) EXPECT_EQ(printed[prefix + label], value) << prefix << label << "\n" << result.output;
    // Each problem is logged once per group.
    const char* const problems[] = {
        "sprite \"j_msgs\" broadcast messages at frame 3 are refused: that frame already has messages",
        "sprite \"s_msgs\" broadcast messages at frame 3 are refused: that frame already has messages",
        "sprite \"j_timed\" frame info at frame 0 is refused: that frame already has an entry",
        "sprite \"j_notarray\" messages entry should be an array",
        "sprite \"s_notarray\" messages entry should be an array",
        "unknown broadcast message definition key \"text\" for sprite \"j_badkey\"",
        "unknown broadcast message definition key \"text\" for sprite \"s_badkey\""};
    for (const char* problem : problems) EXPECT_NE(result.output.find(problem), std::string::npos) << problem << "\n" << result.output;
}

} // namespace
} // namespace sprite_sequence_game_test
