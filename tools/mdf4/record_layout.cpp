#include "tools/mdf4/record_layout.h"

namespace mdf4 {

RecordLayout::RecordLayout(const std::vector<ChannelDescription>& channels) {
    for (const ChannelDescription& c : channels) {
        Cell cell;
        cell.offset = dataBytes_;
        cell.bytes = c.type == ValueType::Int32 ? 4 : c.type == ValueType::Raw ? c.raw.bytes : 8;
        cell.bigEndian = c.type == ValueType::Raw && c.raw.bigEndian;
        cells_.push_back(cell);
        types_.push_back(c.type);
        raws_.push_back(c.raw);
        dataBytes_ += cell.bytes;
    }
    invalidationBytes_ = static_cast<uint32_t>((channels.size() + 7) / 8);
    for (size_t c = 0; c < cells_.size(); ++c) {
        cells_[c].invalidationByte = dataBytes_ + static_cast<uint32_t>(c / 8);
        cells_[c].invalidationBit = static_cast<uint8_t>(1u << (c % 8));
    }
}

Record::Record(const RecordLayout& layout)
    : layout_(&layout),
      cells_(layout.cells()),
      bytes_(layout.recordBytes(), 0),
      empty_(layout.recordBytes(), 0) {
    // A record without values: zeros, every channel's invalidation bit set.
    uint8_t* invalid = empty_.data() + layout_->dataBytes();
    for (size_t c = 0; c < layout_->channels(); ++c) {
        invalid[c / 8] = static_cast<uint8_t>(invalid[c / 8] | (1u << (c % 8)));
    }
    clear(0.0);
}

}  // namespace mdf4
