#include "desktop/application/chat_input/input_records.hpp"

#include <gtest/gtest.h>

namespace zentova::app::chat_input {
namespace {

using nlohmann::json;

TEST(RawInputBundleReader, ReadsObjectsAndShortArrays) {
  EXPECT_EQ(raw_input_bundle_from_json(json::object()), RawInputBundle{});
  const auto full = raw_input_bundle_from_json(json::parse(R"({
      "text": "hi", "extra": 1, "sourceLabel": "CLI",
      "attachments": [{"kind": "image", "path": "/a.png", "size": 3},
                      {"path": "/v.mp4", "kind": "video"}]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (RawInputBundle{"hi",
                                   {{InputAttachmentKind::Image, "/a.png"},
                                    {InputAttachmentKind::Video, "/v.mp4"}},
                                   "CLI"}));
  EXPECT_EQ(raw_input_bundle_from_json(json::parse(R"({"sourceLabel":null})")), RawInputBundle{});
  EXPECT_EQ(raw_input_bundle_from_json(json::array()), RawInputBundle{});
  EXPECT_EQ(raw_input_bundle_from_json(json::parse(R"(["t"])")), (RawInputBundle{"t", {}, {}}));
  EXPECT_EQ(
      raw_input_bundle_from_json(json::parse(R"(["t", [{"kind":"audio","path":"/s.mp3"}], "L"])")),
      (RawInputBundle{"t", {{InputAttachmentKind::Audio, "/s.mp3"}}, "L"}));
}

TEST(RawInputBundleReader, RefusalsCarryTheReaderText) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"attachments":null})", "invalid type: null, expected a sequence"},
      {R"({"attachments":[{"path":"/a"}]})", "missing field `kind`"},
      {R"({"attachments":[{"kind":"image"}]})", "missing field `path`"},
      {R"({"attachments":[{"kind":"gif","path":"/a"}]})",
       "unknown variant `gif`, expected one of `image`, `video`, `audio`, `document`"},
      {R"({"attachments":["/a.png"]})",
       "invalid type: string \"/a.png\", expected internally tagged enum InputAttachment"},
      {R"(["t", [], null, 4])", "invalid length 4, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct RawInputBundle"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = raw_input_bundle_from_json(json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), expected) << text;
  }
  // The text form refuses a key given twice, at its position.
  const auto twice = raw_input_bundle_from_json_text(R"({"text":"a","text":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().rfind("duplicate field `text`", 0), 0u) << twice.error();
  const auto inner = raw_input_bundle_from_json_text(
      R"({"attachments":[{"kind":"image","path":"/a","path":"/b"}]})");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().rfind("duplicate field `path`", 0), 0u) << inner.error();
}

TEST(RawInputBundle, WithSourceLabelReplacesIt) {
  const RawInputBundle bundle{"t", {}, "old"};
  EXPECT_EQ(bundle.with_source_label("CLI").source_label, "CLI");
  EXPECT_EQ(bundle.source_label, "old");
  EXPECT_EQ(RawInputBundle{}.with_source_label("").source_label, "");
}

TEST(PreparedInputWriter, KeysInOrderAndAbsentFieldsLeftOut) {
  EXPECT_EQ(to_ordered_json(PreparedInput{}).dump(),
            R"({"text":"","contextNotes":[],"images":[],"documentPaths":[],"mediaAssets":[]})");
  PreparedInput input;
  input.text = "t";
  input.context_notes = {"n"};
  input.images = {PreparedImage{"/a.png", {}, {}, {}},
                  PreparedImage{"/f.png", "vid_1", 2.5, "Video 1 frame 1 @ 00:00:02"}};
  input.document_paths = {"/d.pdf"};
  input.media_assets = {MediaAsset{"vid_1", infra::media::MediaAssetKind::Video, "/v.mp4", {}}};
  EXPECT_EQ(to_ordered_json(input).dump(),
            R"({"text":"t","contextNotes":["n"],"images":[{"path":"/a.png"},)"
            R"({"path":"/f.png","sourceMediaId":"vid_1","timestampSeconds":2.5,)"
            R"("label":"Video 1 frame 1 @ 00:00:02"}],"documentPaths":["/d.pdf"],)"
            R"("mediaAssets":[{"id":"vid_1","kind":"video","sourcePath":"/v.mp4"}]})");
  EXPECT_EQ(to_ordered_json(InputAttachment{InputAttachmentKind::Document, "/d"}).dump(),
            R"({"kind":"document","path":"/d"})");
  // A copy is whole and independent.
  PreparedInput copy = input;
  copy.images[1].label.reset();
  EXPECT_TRUE(input.images[1].label);
}

TEST(PreparedInput, RenderedText) {
  PreparedInput input;
  input.text = "word";
  input.context_notes = {"first", "second"};
  EXPECT_EQ(input.rendered_text("p"), "[p] word\n\nfirst\n\nsecond");
  EXPECT_EQ(input.rendered_text(""), "word\n\nfirst\n\nsecond");
  EXPECT_EQ(input.rendered_text(), "word\n\nfirst\n\nsecond");
  PreparedInput notes_only;
  notes_only.context_notes = {"note"};
  EXPECT_EQ(notes_only.rendered_text(), "\n\nnote");
  notes_only.images = {PreparedImage{"/a.png", {}, {}, {}}};
  notes_only.document_paths = {"/d"};
  EXPECT_EQ(notes_only.rendered_text(), "\n\nnote");
}

}  // namespace
}  // namespace zentova::app::chat_input
