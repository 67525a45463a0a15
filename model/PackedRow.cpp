#include "model/PackedRow.h"

#include <QVarLengthArray>
#include <algorithm>

namespace {

// Writes length in groups of seven bits, lowest first, into out; returns how many bytes.
int putLength(char* out, qsizetype length) {
    int used = 0;
    do {
        char group = char(length & 0x7f);
        length >>= 7;
        if (length != 0)
            group = char(group | 0x80);
        out[used++] = group;
    } while (length != 0);
    return used;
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
    int index = 0;
    for (; position < bytes_.size(); ++index) {
        const qsizetype begin = position;
        const qsizetype length = readLength(position);
        position += length;
        if (index == column)
            return {begin, position, true, index};
    }
    return {bytes_.size(), bytes_.size(), false, index};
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
    const QByteArray utf8 = text.toUtf8();
    char length[10];
    const int lengthBytes = putLength(length, utf8.size());
    // Cells up to this column that were never written are empty.
    const qsizetype skipped = where.present ? 0 : column - where.cells;
    const qsizetype after = bytes_.size() - where.end;
    // Built once at its exact size: rows are kept without spare room.
    QByteArray packed(where.begin + skipped + lengthBytes + utf8.size() + after, Qt::Uninitialized);
    char* out = packed.data();
    out = std::copy_n(bytes_.constData(), where.begin, out);
    out = std::fill_n(out, skipped, '\0');
    out = std::copy_n(length, lengthBytes, out);
    out = std::copy_n(utf8.constData(), utf8.size(), out);
    std::copy_n(bytes_.constData() + where.end, after, out);
    bytes_ = std::move(packed);
}

void PackedRow::setCells(std::span<const QString> texts) {
    // The cells after these stay as they are.
    const Span rest = span(int(texts.size()));
    const qsizetype after = bytes_.size() - rest.begin;
    // ASCII texts, nearly every logged cell, are narrowed as they are copied; the others
    // are converted first.
    QVarLengthArray<QByteArray, 16> converted(qsizetype(texts.size()));
    QVarLengthArray<qsizetype, 16> lengths(qsizetype(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        const QString& text = texts[i];
        const bool ascii =
            std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii)
            converted[qsizetype(i)] = text.toUtf8();
        lengths[qsizetype(i)] = ascii ? text.size() : converted[qsizetype(i)].size();
    }
    // Empty cells at the end take no room when nothing follows them, as when unwritten.
    qsizetype cells = qsizetype(texts.size());
    if (after == 0)
        while (cells > 0 && lengths[cells - 1] == 0)
            --cells;
    char length[10];
    qsizetype used = after;
    for (qsizetype i = 0; i < cells; ++i)
        used += putLength(length, lengths[i]) + lengths[i];
    QByteArray packed(used, Qt::Uninitialized);
    char* out = packed.data();
    for (qsizetype i = 0; i < cells; ++i) {
        out += putLength(out, lengths[i]);
        if (!converted[i].isNull())
            out = std::copy_n(converted[i].constData(), lengths[i], out);
        else
            out = std::transform(texts[size_t(i)].cbegin(), texts[size_t(i)].cend(), out,
                                 [](QChar c) { return char(c.unicode()); });
    }
    std::copy_n(bytes_.constData() + rest.begin, after, out);
    bytes_ = std::move(packed);
}
