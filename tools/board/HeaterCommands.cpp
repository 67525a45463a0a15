#include "tools/board/HeaterCommands.h"

std::optional<HeaterCommand> HeaterCommand::decode(char letter) {
    if (letter < 'a' || letter > 'p')
        return std::nullopt;
    const int offset = letter - 'a';
    return HeaterCommand{offset / 2, offset % 2 == 0};
}

void CommandTally::count(char byte) {
    if (byte >= 'a' && byte <= 'p')
        ++letters_[std::size_t(byte - 'a')];
    else
        ++others_;
}

void CommandTally::count(std::string_view bytes) {
    for (char byte : bytes)
        count(byte);
}

int64_t CommandTally::received(char letter) const {
    if (letter < 'a' || letter > 'p')
        return 0;
    return letters_[std::size_t(letter - 'a')];
}

std::string CommandTally::summary() const {
    std::string line;
    for (int i = 0; i < letterCount; ++i) {
        line += char('a' + i);
        line += '=';
        line += std::to_string(letters_[std::size_t(i)]);
        line += ' ';
    }
    line += "other=" + std::to_string(others_);
    return line;
}
