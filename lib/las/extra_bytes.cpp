// Extra bytes fields: their descriptors, and a field added to every record of a file.
#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t DESCRIPTOR_BYTES = sizeof(LASExtraBytesDescriptor);

template <size_t N>
void copy_name(char (&to)[N], const char* from) {
    std::memcpy(to, from, std::min(std::strlen(from), N));
}

void append(std::vector<unsigned char>& data, const LASExtraBytesDescriptor& d) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
    data.insert(data.end(), bytes, bytes + DESCRIPTOR_BYTES);
}

}  // namespace

LASExtraBytesDescriptor las_extra_bytes_field(uint8_t type, const char* name, const char* description) {
    LASExtraBytesDescriptor d{};
    d.DataType = type;
    copy_name(d.Name, name);
    copy_name(d.Description, description);
    return d;
}

uint32_t las_extra_bytes_size(const LASExtraBytesDescriptor& descriptor) {
    static constexpr uint32_t single[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    const unsigned type = descriptor.DataType;
    if (type == las_extra_undocumented) return descriptor.Options;
    if (type > 3 * std::size(single)) return 0;
    return single[(type - 1) % std::size(single)] * ((type - 1) / std::size(single) + 1);
}

uint32_t las_add_extra_bytes_field(LASPreamble* preamble, const LASExtraBytesDescriptor& field,
                                   const char* filename) {
    LAS14Header& h = preamble->header;
    const uint32_t length = h.PointDataRecordLength;
    const uint32_t standard = las_record_size(h.PointDataFormatID & ~las_compression_bits);
    const uint32_t extra = length > standard ? length - standard : 0;
    const uint32_t size = las_extra_bytes_size(field);
    if (length + size > UINT16_MAX)
        fatal("\nThe records of %u bytes of %s cannot take a field of %u bytes more\n", length, filename, size);

    std::vector<LASVariableRecord>& vlrs = preamble->vlrs;
    auto vlr = std::find_if(vlrs.begin(), vlrs.end(), [](const LASVariableRecord& v) {
        return las_record_is(v.header.UserID, v.header.RecordID, las_extra_bytes_user_id, las_extra_bytes_record_id);
    });
    if (vlr == vlrs.end()) {
        LASVariableRecord v;
        copy_name(v.header.UserID, las_extra_bytes_user_id);
        v.header.RecordID = las_extra_bytes_record_id;
        copy_name(v.header.Description, "Extra Bytes Record");
        vlrs.push_back(std::move(v));
        vlr = vlrs.end() - 1;
        ++h.NumberOfVariableLengthRecords;
    }
    std::vector<unsigned char>& data = vlr->data;
    uint32_t described = 0;
    bool known = data.size() % DESCRIPTOR_BYTES == 0;
    for (size_t at = 0; known && at < data.size(); at += DESCRIPTOR_BYTES) {
        LASExtraBytesDescriptor d;
        std::memcpy(&d, data.data() + at, DESCRIPTOR_BYTES);
        known = d.DataType == las_extra_undocumented || las_extra_bytes_size(d) != 0;
        described += las_extra_bytes_size(d);
    }
    if (!known || described > extra)
        fatal("\nThe Extra Bytes VLR of %s does not describe the %u extra bytes of its records: no field can "
              "follow them\n",
              filename, extra);
    // Undocumented runs hold at most 255 bytes each (the count is the Options byte).
    for (uint32_t left = extra - described; left > 0;) {
        LASExtraBytesDescriptor gap{};
        gap.DataType = las_extra_undocumented;
        gap.Options = static_cast<uint8_t>(std::min<uint32_t>(left, UINT8_MAX));
        append(data, gap);
        left -= gap.Options;
    }
    append(data, field);
    if (data.size() > UINT16_MAX)
        fatal("\nThe Extra Bytes VLR of %s cannot take another descriptor within 65535 bytes\n", filename);
    vlr->header.RecordLengthAfterHeader = static_cast<uint16_t>(data.size());
    h.PointDataRecordLength = static_cast<uint16_t>(length + size);
    return length;
}
