// Renders the window's icon for the desktop's icon theme: each PNG is the 32 x 32 artwork
// scaled by a whole factor, every pixel of it a square of one colour, so the larger
// sizes stay as crisp as the original.
//
// Usage: calvenor-render-icon SIZE FILE [SIZE FILE]...

#include "app/resources/window_icon.xpm"

#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s SIZE FILE [SIZE FILE]...\n", argv[0]);
        return 2;
    }
    const QImage artwork(window_icon_xpm);
    if (artwork.isNull()) {
        std::fprintf(stderr, "%s: the window icon's artwork cannot be read\n", argv[0]);
        return 1;
    }
    for (int i = 1; i < argc; i += 2) {
        const int size = std::atoi(argv[i]);
        if (size < artwork.width() || size % artwork.width() != 0 ||
            artwork.width() != artwork.height()) {
            std::fprintf(stderr, "%s: %s is no whole multiple of the %d pixel artwork\n", argv[0],
                         argv[i], artwork.width());
            return 2;
        }
        const QImage scaled =
            artwork.convertToFormat(QImage::Format_ARGB32)
                .scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (!scaled.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
