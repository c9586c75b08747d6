// The image embedder on a small generated CLIP model served by the loopback
// hub: unit vectors for images and texts, the 77-id cut, the preprocessing of
// pixels, squashing without a crop, damaged and oversized images, the load
// failures and the poisoned lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include <vips/vips8>

#include "hub/model_hub.h"
#include "ml/kernels.h"
#include "search/search_engine.h"
#include "semantic/clip_embedder/clip_embedder.h"
#include "semantic/square_image.h"
#include "support/clip_model_files.h"
#include "support/hub_server.h"
#include "support/image_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::semantic::clip_embedder {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const std::string kRepo(kClipRepo);
const std::string kRevision(kClipRevision);
// Forty hex digits, the form of a Git commit id.
const std::string kCommit(40, 'e');
const fs::path kTokenizer = fs::path(QS_FIXTURES_DIR) / "tokenizer" / "clip_bpe.json";
// The argument is the number of tokens the text tower knows, so the ids from the tokenizer fixture
// have to stay below 640.
const ml::ClipConfig kConfig = test::small_clip_config(640);

// Binary mode and the stream buffer iterator pass on each byte, whitespace included. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sums in double so that rounding over the 512 values stays well inside the tolerance of the
// callers.
float norm(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += double{x} * x;
    return static_cast<float>(std::sqrt(sum));
}

// Two colours side by side: the left half red, the right half blue.
void write_halves(const fs::path& path, int width, int height) {
    // libvips must be initialised before the first image is made; repeated calls are harmless.
    vips_init("quillstone-tests");
    // For an odd width the blue half takes the extra column, so the two always add up to the full
    // width.
    const int half = width / 2;
    // Each band of a black image is zero, so value × 1 + offset paints the offsets: 255, 0, 0 for
    // red.
    const auto red = vips::VImage::black(half, height, vips::VImage::option()->set("bands", 3))
                         .linear({1, 1, 1}, {255, 0, 0});
    const auto blue =
        vips::VImage::black(width - half, height, vips::VImage::option()->set("bands", 3))
            .linear({1, 1, 1}, {0, 0, 255});
    // The linear step produces floating-point pixels, so they are cast to 8 bits before saving.
    // The suffix of the path selects the file format.
    red.join(blue, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

// Gives each test its own hub with a complete model and points the program's hub client at it, so
// that loading takes the ordinary download path without the network.
class ClipEmbedderTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a model
        // that was only partly written.
        ASSERT_TRUE(test::write_clip_model(files_.path() / "model.safetensors", kConfig));
        server_.serve_file(kRepo, kRevision, kCommit, "model.safetensors",
                           read_file(files_.path() / "model.safetensors"));
        server_.serve_file(kRepo, kRevision, kCommit, "tokenizer.json", read_file(kTokenizer));
    }

    // Uses EXPECT because the ASSERT macros return without a value and so work only in functions
    // returning void.
    ClipEmbedderHandle load() {
        auto embedder = load_clip_model(models_.path() / "models", true, kConfig);
        EXPECT_TRUE(embedder) << embedder.error().message();
        return make_clip_handle(std::move(*embedder));
    }

    // Separate folders for the files the hub serves, the downloads and the pictures, so a load
    // cannot find the weights without fetching them.
    test::TempDir files_, models_, images_;
    test::HubServer server_;
    // Must be declared after server_, whose address it reads while being initialised. Members are
    // destroyed in reverse, so the variable is dealt with before the server goes away.
    test::ScopedEnv endpoint_{hub::kEndpointEnvVar, server_.endpoint()};
};

TEST_F(ClipEmbedderTest, ImagesAndTextsBecomeUnitVectorsOfOneSpace) {
    // Loading reports its progress on standard error, so the capture is wrapped around the load
    // alone.
    CaptureStderr();
    const ClipEmbedderHandle handle = load();
    const std::string console = GetCapturedStderr();
    EXPECT_THAT(console, HasSubstr("[Quillstone] Loading CLIP model on cpu..."));
    EXPECT_THAT(console, HasSubstr("[Quillstone] CLIP model loaded! 512 dims"));

    test::write_plain_image(images_.path() / "grey.jpg");
    write_halves(images_.path() / "halves.png", 300, 120);
    auto grey = clip_embed_image(handle, images_.path() / "grey.jpg");
    auto halves = clip_embed_image(handle, images_.path() / "halves.png");
    auto text = clip_embed_text(handle, "a photo of a dog");
    // The loop goes over pointers to avoid copying the results: one star gives the result, two
    // give the vector inside it.
    for (const auto* vector : {&grey, &halves, &text}) {
        ASSERT_TRUE(*vector) << vector->error().message();
        ASSERT_EQ((*vector)->size(), kClipDimension);
        EXPECT_NEAR(norm(**vector), 1.0f, 1e-5f);
    }
    // Unit length alone would also hold for a model that ignores its input, so different pictures
    // must give different vectors.
    EXPECT_NE(*grey, *halves);
    // Exact equality, without a tolerance: embedding the same file twice must repeat each bit,
    // even though the workspace is reused in between.
    EXPECT_EQ(*clip_embed_image(handle, images_.path() / "grey.jpg"), *grey);

    // The search reaches the same model through its query-text side.
    const auto embedder = loaded_image_embedder(handle);
    EXPECT_EQ(*embedder->embed_image(images_.path() / "grey.jpg"), *grey);
    // The search holds the embedder through a general interface, and the text side is found by a
    // cast that gives null when it is missing.
    auto* query = dynamic_cast<ImageQueryEmbedder*>(embedder.get());
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(*query->embed_query_text("a photo of a dog"), *text);
}

TEST_F(ClipEmbedderTest, ATextIsEmbeddedFromItsFirst77TokenIds) {
    const ClipEmbedderHandle handle = load();
    std::string long_text;
    // Eighty words take at least one id each, which is more than 77; the assertion below confirms
    // it with the real count.
    for (int i = 0; i < 40; ++i) long_text += "hello world ";
    // The guard returned by lock() is a temporary that lives to the end of this statement. Stored
    // in a variable of the test, it would still be held when clip_embed_text asks for the lock.
    const auto encoding = handle->lock()->tokenizer.encode(long_text, true);
    ASSERT_TRUE(encoding);
    ASSERT_GT(encoding->ids.size(), kMaxTextIds);

    auto embedded = clip_embed_text(handle, long_text);
    ASSERT_TRUE(embedded) << embedded.error().message();
    // Words past the cut change nothing; the model saw exactly the first 77 ids.
    EXPECT_EQ(*clip_embed_text(handle, long_text + "and a different ending"), *embedded);
    std::vector<float> direct;
    {
        // The inner block releases the guard at its end. It is held during the call because the
        // model works in the workspace shared through the handle.
        auto embedder = handle->lock();
        // A view of the first ids without a copy, so the encoding has to outlive it.
        const std::span<const uint32_t> first(encoding->ids.data(), kMaxTextIds);
        ASSERT_TRUE(embedder->model.embed_text(first, embedder->workspace, direct));
    }
    // The model returns the raw projection. It must be scaled to length one before it can equal
    // what clip_embed_text returns.
    ml::l2_normalize(direct.data(), 1, direct.size());
    EXPECT_EQ(direct, *embedded);
}

TEST(ClipPixels, ChannelValuesAreScaledThenNormalisedInPlanarOrder) {
    // Two pixels: black, then (255, 128, 7).
    const std::vector<std::uint8_t> rgb = {0, 0, 0, 255, 128, 7};
    std::vector<float> planar;
    // Turns interleaved pixels into one plane per channel. The second pixel's 255, 128 and 7 stand
    // at positions 3, 4 and 5 of the input and land at 1, 3 and 5 of the output.
    normalize_pixels(rgb, planar);
    // (v / 255 − mean) / std per channel, computed in double precision.
    const std::vector<float> expected = {-1.7922625f, 1.9303361f,    // red of both pixels
                                         -1.7520970f, 0.1688972f,    // green
                                         -1.4802198f, -1.3806793f};  // blue
    // Stops on a wrong size, because the loop below indexes both vectors.
    ASSERT_EQ(planar.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(planar[i], expected[i], 2e-6f) << i;
}

TEST(SquareImage, AWideImageIsSquashedWholeWithoutACrop) {
    test::TempDir temp;
    // The colours meet at column 500 of 1000. Scaled to 224 columns that is 500 × 0.224 = 112,
    // hence the probes at 110 and 113, which leave out the columns where resampling may mix the
    // colours.
    write_halves(temp.path() / "wide.png", 1000, 200);
    auto image = decode_square_rgb(temp.path() / "wide.png", 224);
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_EQ(image->rgb.size(), 224u * 224u * 3u);
    const auto pixel = [&](int x, int y) {
        // Rows follow one another without padding, three bytes per pixel. Pixel (113, 111) starts
        // at (111 × 224 + 113) × 3 = 74931.
        const std::uint8_t* p = image->rgb.data() + (y * 224 + x) * 3;
        return std::array{p[0], p[1], p[2]};
    };
    for (int y : {0, 111, 223}) {
        // Both colours reach the edges (no crop) and meet in the middle.
        EXPECT_EQ(pixel(0, y), (std::array<std::uint8_t, 3>{255, 0, 0})) << y;
        EXPECT_EQ(pixel(110, y), (std::array<std::uint8_t, 3>{255, 0, 0})) << y;
        EXPECT_EQ(pixel(113, y), (std::array<std::uint8_t, 3>{0, 0, 255})) << y;
        EXPECT_EQ(pixel(223, y), (std::array<std::uint8_t, 3>{0, 0, 255})) << y;
    }
}

TEST(SquareImage, EveryImageExtensionIsDecodedByItsOwnFormat) {
    test::TempDir temp;
    // The last name shows that the case of the extension does not matter.
    for (const char* name : {"a.jpg", "a.jpeg", "a.png", "a.gif", "a.bmp", "a.webp", "a.tif",
                             "a.tiff", "capitals.PNG"}) {
        SCOPED_TRACE(name);
        test::write_plain_image(temp.path() / name);
        auto image = decode_square_rgb(temp.path() / name, 16);
        ASSERT_TRUE(image) << image.error().message();
        ASSERT_EQ(image->rgb.size(), 16u * 16u * 3u);
        // The fixture's uniform grey survives decoding and resampling (JPEG and
        // WebP within their loss).
        for (std::uint8_t v : image->rgb) ASSERT_NEAR(v, 128, 2);
    }
    // The extension alone is what the error names, so the refusal needs no valid picture behind
    // it.
    std::ofstream(temp.path() / "a.svg") << "<svg/>";
    EXPECT_EQ(decode_square_rgb(temp.path() / "a.svg", 16).error().message(),
              "no image decoder for the extension \"svg\"");
}

// One PNG chunk: length, type, data and the CRC of type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
    // PNG stores its integers with the most significant byte first, whatever the order of the
    // host.
    const auto big_endian = [](std::uint32_t v) {
        std::string bytes;
        for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((v >> shift) & 0xFF);
        return bytes;
    };
    // The CRC-32 of PNG starts with all bits set and is inverted at the end. It covers type and
    // data but not the length.
    std::uint32_t crc = 0xFFFFFFFF;
    // Read as unsigned, because a negative char would be sign-extended and disturb the upper bits
    // of the sum.
    for (unsigned char c : type + data) {
        crc ^= c;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when the bit shifted out was set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return big_endian(static_cast<std::uint32_t>(data.size())) + type + data +
           big_endian(crc ^ 0xFFFFFFFF);
}

// A PNG whose header claims width × height 8-bit RGB pixels, with a token of
// image data.
void write_png_header(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    std::string header;
    for (std::uint32_t v : {width, height}) {
        for (int shift : {24, 16, 8, 0}) header += static_cast<char>((v >> shift) & 0xFF);
    }
    // After width and height come bit depth 8, colour type 2 for RGB, and zeros for compression,
    // filter and interlacing. The explicit length is needed because the text would otherwise end
    // at its first zero byte.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    // The length is given here too, or the data would stop after three bytes.
    const std::string data("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    std::ofstream(path, std::ios::binary)
        << "\x89PNG\r\n\x1a\n"
        << png_chunk("IHDR", header) << png_chunk("IDAT", data) << png_chunk("IEND", "");
}

TEST_F(ClipEmbedderTest, DamagedAndOversizedImagesFailWithTheReadersFault) {
    const ClipEmbedderHandle handle = load();
    const fs::path dir = images_.path();
    test::write_plain_image(dir / "photo.jpg");
    fs::copy_file(dir / "photo.jpg", dir / "photo.png");  // JPEG content under a png name
    const std::string jpeg = read_file(dir / "photo.jpg");
    // The beginning of the file stays intact, so the fault shows only when the pixels run out.
    std::ofstream(dir / "cut.jpg", std::ios::binary) << jpeg.substr(0, jpeg.size() / 2);
    std::ofstream(dir / "text.jpg") << "not an image at all";
    // 20000 × 10000 is 200,000,000 pixels, above the limit of 178,956,970, although the file
    // itself is tiny. The refusal can therefore rest on the claimed size.
    write_png_header(dir / "huge.png", 20000, 10000);

    for (const char* name : {"photo.png", "cut.jpg", "text.jpg", "missing.jpg", "huge.png"}) {
        SCOPED_TRACE(name);
        auto vector = clip_embed_image(handle, dir / name);
        ASSERT_FALSE(vector);
        EXPECT_THAT(vector.error().message(), StartsWith("Failed to open image: "));
    }
    EXPECT_EQ(clip_embed_image(handle, dir / "huge.png").error().message(),
              "Failed to open image: the image of 20000 × 10000 pixels is larger than the "
              "178956970 pixels decoded");
    // The failures leave the embedder working.
    EXPECT_TRUE(clip_embed_image(handle, dir / "photo.jpg"));
}

TEST_F(ClipEmbedderTest, LoadFailuresNameTheMissingPiece) {
    {
        // Starts with nothing to offer and gains one file per step, so that each load gets one
        // stage further before it fails.
        test::HubServer empty;
        test::ScopedEnv endpoint(hub::kEndpointEnvVar, empty.endpoint());
        auto no_weights = load_clip_model(models_.path() / "other", true, kConfig);
        ASSERT_FALSE(no_weights);
        EXPECT_THAT(no_weights.error().message(), StartsWith("Failed to download CLIP weights: "));

        // Weights that are neither safetensors nor a checkpoint archive.
        empty.serve_file(kRepo, kRevision, kCommit, "pytorch_model.bin", "PK\x03\x04 pickled");
        // The weights are now found, and the missing tokenizer is reported before their unusable
        // content is.
        auto no_tokenizer = load_clip_model(models_.path() / "other", true, kConfig);
        ASSERT_FALSE(no_tokenizer);
        EXPECT_THAT(no_tokenizer.error().message(),
                    StartsWith("Failed to download CLIP tokenizer: "));
        empty.serve_file(kRepo, kRevision, kCommit, "tokenizer.json", read_file(kTokenizer));
        CaptureStderr();
        // With both files present the content is finally read: no safetensors, so the checkpoint
        // reader is tried, and its message is the one returned.
        auto checkpoint = load_clip_model(models_.path() / "other", true, kConfig);
        EXPECT_THAT(GetCapturedStderr(),
                    HasSubstr("[Quillstone] Safetensors load failed, trying PyTorch format..."));
        ASSERT_FALSE(checkpoint);
        EXPECT_EQ(checkpoint.error().message(),
                  "pytorch_model.bin is not a PyTorch checkpoint archive");
    }
    // A tokenizer file that does not parse.
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server_.endpoint());
    // Replaces the good tokenizer from SetUp while the weights stay valid, so only the parsing can
    // fail. The new folder name below keeps earlier downloads out of the way.
    server_.serve_file(kRepo, kRevision, kCommit, "tokenizer.json", "{not json");
    auto bad_tokenizer = load_clip_model(models_.path() / "third", true, kConfig);
    ASSERT_FALSE(bad_tokenizer);
    EXPECT_THAT(bad_tokenizer.error().message(), StartsWith("Failed to load CLIP tokenizer: "));
}

TEST(ClipCheckpoint, WithoutSafetensorsTheCheckpointIsReadInstead) {
    test::TempDir models;
    test::HubServer server;
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
    const fs::path fixture = fs::path(QS_FIXTURES_DIR) / "ml" / "clip_tiny";
    // Only the checkpoint is offered, which forces the second format. The tokenizer is still
    // needed, since loading fails without it.
    server.serve_file(kRepo, kRevision, kCommit, "pytorch_model.bin",
                      read_file(fixture / "pytorch_model.bin"));
    server.serve_file(kRepo, kRevision, kCommit, "tokenizer.json", read_file(kTokenizer));
    // The fixture's shape: a 100-token text tower, 32-pixel images in 8-pixel patches.
    ml::ClipConfig config = test::small_clip_config(100);
    // These values must agree with the tensors in the fixture. Images of 32 pixels in patches of 8
    // make 4 × 4 = 16 patches.
    config.text.num_heads = 4;
    config.vision.image_size = 32;
    config.vision.patch_size = 8;
    config.projection_dim = 24;
    CaptureStderr();
    auto loaded = load_clip_model(models.path(), true, config);
    EXPECT_THAT(GetCapturedStderr(),
                HasSubstr("[Quillstone] Safetensors load failed, trying PyTorch format..."));
    ASSERT_TRUE(loaded) << loaded.error().message();
    std::vector<float> features;
    // The ids are passed directly, without the tokenizer, and all lie below the 100 tokens of this
    // text tower.
    const uint32_t ids[] = {98, 12, 7, 99};
    ASSERT_TRUE(loaded->model.embed_text(ids, loaded->workspace, features));
    // The feature count follows projection_dim and not the 512 of the full model.
    EXPECT_EQ(features.size(), 24u);
}

TEST_F(ClipEmbedderTest, APoisonedLockFailsEveryLaterEmbedding) {
    const ClipEmbedderHandle handle = load();
    try {
        // The guard is destroyed while the exception unwinds the block, and that is what marks the
        // lock as poisoned. Leaving the block normally would only release it.
        auto embedder = handle->lock();
        throw std::runtime_error("failure while embedding");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned = "Lock error: poisoned lock: another task failed inside";
    // The picture is valid, so the error below can come only from the lock.
    test::write_plain_image(images_.path() / "grey.jpg");
    EXPECT_EQ(clip_embed_image(handle, images_.path() / "grey.jpg").error().message(), poisoned);
    // Images and texts share one lock, so the failure of one task ends both kinds of embedding for
    // this handle.
    EXPECT_EQ(clip_embed_text(handle, "dog").error().message(), poisoned);
}

}  // namespace
}  // namespace app_lib::semantic::clip_embedder
