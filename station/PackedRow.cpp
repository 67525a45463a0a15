#include "station/PackedRow.h"

namespace {

void appendLength(QByteArray& bytes, qsizetype length) {
    do {
        char group = char(length & 0x7f);
        length >>= 7;
        if (length != 0)
            group = char(group | 0x80);
        bytes.append(group);
    } while (length != 0);
}

} // namespace

qsizetype PackedRow::readLength(qsizetype& position) const {
    qsizetype length = 0;
    int shift = 0;
    unsigned char group = 0;
    do {
        group = static_cast<unsigned char>(bytes_.at(position++));
        length |= qsizetype(group & 0x7f) << shift;
        shift += 7;
    } while ((group & 0x80) != 0);
    return length;
}

PackedRow::Span PackedRow::span(int column) const {
    qsizetype position = 0;
    for (int index = 0; position < bytes_.size(); ++index) {
        const qsizetype begin = position;
        const qsizetype length = readLength(position);
        position += length;
        if (index == column)
            return {begin, position, true};
    }
    return {bytes_.size(), bytes_.size(), false};
}

QString PackedRow::cell(int column) const {
    const Span where = span(column);
    if (!where.present)
        return {};
    qsizetype position = where.begin;
    const qsizetype length = readLength(position);
    return QString::fromUtf8(bytes_.constData() + position, length);
}

void PackedRow::setCell(int column, const QString& text) {
    const Span where = span(column);
    if (!where.present && text.isEmpty())
        return;
    QByteArray packed;
    if (!where.present) {
        // Cells up to this column that were never written are empty.
        int cells = 0;
        for (qsizetype position = 0; position < bytes_.size(); ++cells) {
            const qsizetype length = readLength(position);
            position += length;
        }
        packed.fill('\0', column - cells);
    }
    const QByteArray utf8 = text.toUtf8();
    appendLength(packed, utf8.size());
    packed.append(utf8);
    bytes_.replace(where.begin, where.end - where.begin, packed);
    bytes_.squeeze();
}
