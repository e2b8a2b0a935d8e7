// Feeds arbitrary bytes to the readers of a peer's message: the frame reader
// (as a stream arriving in pieces), the sealed-body opener and the envelope
// decoder, and checks that whatever decodes encodes back to the same record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/clock.hpp"
#include "sync/frame_io.hpp"
#include "sync/wire.hpp"

using namespace quorvel;
using namespace quorvel::sync;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void read_as_stream(std::span<const uint8_t> data) {
    if (data.empty()) return;
    // The first byte picks how many bytes each receive hands over.
    const size_t piece = 1 + data[0] % 16;
    data = data.subspan(1);
    FakeClock clock;
    size_t pos = 0;
    RecvFn src = [&](uint8_t* buf, size_t n, int64_t) -> Result<size_t> {
        const size_t k = std::min({n, piece, data.size() - pos});
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(pos), k, buf);
        pos += k;
        return k;
    };
    auto body = read_frame(src, clock, clock.steady_ms() + 1000);
    if (!body) return;
    check(valid_frame_length(static_cast<uint32_t>(body->size())));
    check(body->size() + 4 <= data.size());
    static const Key32 key = derive_sync_key("0123456789abcdef");
    auto plain = open_frame(key, *body);
    if (plain) (void)decode_envelope(*plain);
}

void decode_and_reencode(std::span<const uint8_t> data) {
    auto env = decode_envelope(data);
    if (!env) return;
    auto json = encode_envelope(*env);
    check(json.ok());
    auto again = decode_envelope(*json);
    check(again.ok() && *again == *env);
    auto json2 = encode_envelope(*again);
    check(json2.ok() && *json2 == *json);
}

void seal_and_open(std::span<const uint8_t> data) {
    static const Key32 key = derive_sync_key("0123456789abcdef");
    auto body = seal_frame(key, data);
    check(body.ok() && body->size() == data.size() + kSealOverhead);
    auto plain = open_frame(key, *body);
    check(plain.ok() && std::equal(plain->begin(), plain->end(), data.begin(), data.end()));
    // The raw input as a body almost never opens; it must fail cleanly.
    (void)open_frame(key, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> data(bytes + 1, size - 1);
    switch (bytes[0] % 3) {
        case 0: read_as_stream(data); break;
        case 1: decode_and_reencode(data); break;
        default: seal_and_open(data); break;
    }
    return 0;
}
