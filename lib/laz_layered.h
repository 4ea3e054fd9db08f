// The layered chunks of LAZ (compressor 3), in which LAS 1.4 points of formats 6 to 8 are
// stored: the point14 item, then RGB 14 (format 7) or RGB 14 and NIR 14 (format 8), then the
// extra bytes (byte14), all at item version 3.
//
// This header is internal to the library: the LAZ reader and writer and their tests use it.
//
// A chunk holds its first record raw, then the number of points it holds (u32), then the size
// in bytes of each layer (u32 each), then the layers one after another. Each field group of a
// point goes to a layer of its own, so that a reader can skip what it does not need and a layer
// whose field never changes within the chunk costs nothing:
//
//   point14  9 layers: channel, returns and X Y; Z; classification; flags; intensity; scan
//            angle; user data; point source ID; GPS time
//   RGB 14   1 layer           NIR 14   1 layer           byte14   1 layer per extra byte
//
// Every field is predicted from the last point of the same scanner channel (each of the four
// channels has models and last values of its own), and the first layer says, point by point,
// which fields changed. The other items follow the channel the point14 item switched to, in the
// way the format's writers do, quirks included (see laz_layered.cpp).
#ifndef QUORVEX_LAZ_LAYERED_H
#define QUORVEX_LAZ_LAYERED_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What a record holds after its 30 bytes of point14.
struct LazLayeredItems {
    bool rgb = false;          // RGB 14 (formats 7 and 8)
    bool nir = false;          // NIR 14 (format 8, after the RGB)
    uint32_t extra_bytes = 0;  // byte14, one layer each
};

inline constexpr uint32_t laz_point14_size = 30;
inline constexpr uint32_t laz_point14_layers = 9;

inline uint32_t laz_layered_record_length(const LazLayeredItems& items) {
    return laz_point14_size + (items.rgb ? 6u : 0u) + (items.nir ? 2u : 0u) + items.extra_bytes;
}
inline uint32_t laz_layered_layer_count(const LazLayeredItems& items) {
    return laz_point14_layers + (items.rgb ? 1u : 0u) + (items.nir ? 1u : 0u) + items.extra_bytes;
}

// Where a chunk lies, for the message that refuses it.
struct LazChunkPlace {
    const char* file;
    uint64_t chunk;  // from 0, in file order
};

// The models and last values of every item and channel, kept from chunk to chunk so that their
// memory is reused (every chunk starts from fresh models all the same).
struct LazLayeredDecoder;
struct LazLayeredEncoder;
struct LazLayeredDecoderDeleter { void operator()(LazLayeredDecoder* d) const; };
struct LazLayeredEncoderDeleter { void operator()(LazLayeredEncoder* e) const; };
std::unique_ptr<LazLayeredDecoder, LazLayeredDecoderDeleter> laz_layered_decoder(const LazLayeredItems& items);
std::unique_ptr<LazLayeredEncoder, LazLayeredEncoderDeleter> laz_layered_encoder(const LazLayeredItems& items);

// Decodes the chunk in [chunk, chunk + size), which must hold `count` points (at least 1), into
// `records` (count records of laz_layered_record_length bytes). A chunk that cannot be what it
// claims is fatal, with a message naming the file and the chunk: one shorter than its first
// record and layer sizes, a point count other than `count`, layer sizes that add up to more
// than the chunk holds, a layer that runs out before its last point. Nothing is read outside
// the chunk's bytes, nothing written outside the records.
void laz_decode_layered_chunk(LazLayeredDecoder& decoder, const uint8_t* chunk, size_t size,
                              uint32_t count, uint8_t* records, const LazChunkPlace& place);

// Encodes `count` records (at least 1) as one chunk, appended to `out`.
void laz_encode_layered_chunk(LazLayeredEncoder& encoder, const uint8_t* records, uint32_t count,
                              std::vector<uint8_t>& out);

#endif
