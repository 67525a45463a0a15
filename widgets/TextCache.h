#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QPixmap>
#include <QRawFont>
#include <QSizeF>
#include <QStaticText>
#include <QString>

class QPainter;

// Laid-out texts, so that a text drawn again (a reading that repeats, a grid cell painted
// again after a scroll) is not shaped again; a text drawn a second time is also kept
// drawn, on its background, so that later it is only copied. Two generations of at most
// `capacity` texts each: a text used in the last generation moves to the current one, and
// the oldest generation is dropped whole, so memory stays bounded. The fonts of one cache
// differ in size and weight only: clear it when the face changes.
//
// Texts that end in a number, each one new (serial numbers, the record count), are laid
// out without shaping their digits: digits are placed by their advances, one after the
// other, as shaping would place them, behind the shaped text before them.
class TextCache {
public:
    explicit TextCache(int capacity = 512)
        : capacity_(capacity) {}

    // The width the text takes in the font.
    qreal width(const QString& text, const QFont& font) { return entry(text, font).size.width(); }
    // Draws the text in the font and ink with its top left at a whole pixel, on a
    // background of paper.
    void draw(QPainter& painter, const QPoint& topLeft, const QString& text, const QFont& font,
              const QColor& ink, const QColor& paper);
    // Draws the text aligned in the box, in `font` or, where it would not fit the box's
    // width, in the smaller size fittingFont() gives.
    void drawFitted(QPainter& painter, const QRect& box, Qt::Alignment alignment,
                    const QString& text, const QFont& font, const QColor& ink, const QColor& paper);

    void clear();

private:
    struct Key {
        QString text;
        int size = 0; // hundredths of a point
        int weight = 0;
        bool operator==(const Key& other) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) {
        return qHashMulti(seed, key.text, key.size, key.weight);
    }
    struct Entry {
        QStaticText laidOut; // the shaped text, or the part before its digits
        QGlyphRun digits;    // the trailing digits, when they are placed by their advances
        QSizeF size;
        qreal advance = -1; // where a text after this one starts; measured when first asked
        QPixmap drawn;
        QRgb ink = 0;
        QRgb paper = 0;
        int uses = 0;
    };
    Entry& entry(const QString& text, const QFont& font);
    void layOut(Entry& made, const QString& text, const QFont& font);
    void draw(QPainter& painter, const QPoint& topLeft, Entry& found, const QFont& font,
              const QColor& ink, const QColor& paper);
    static void paint(QPainter& painter, const QPointF& topLeft, const Entry& found);
    const QRawFont& rawFont(const QFont& font);
    qreal advance(const QString& text, const QFont& font);

    int capacity_;
    QHash<Key, Entry> current_;
    QHash<Key, Entry> previous_;
    QHash<Key, QRawFont> rawFonts_; // by font only: the key's text is empty
};

// A font no larger than `font` in which `text` fits `room` pixels: the same face, in a
// smaller size where the text would not fit.
QFont fittingFont(const QFont& font, const QString& text, qreal room, TextCache& cache);
