/*
 * Decodes heater letters into a channel and a switch state, and tallies received bytes by letter.
 * The tally tests isHeaterLetter before it indexes its array, which keeps the index in range;
 * bytes that fail the test are counted together.
 */
#include "tools/board/HeaterCommands.h"

#include "protocol/Protocol.h"

std::optional<HeaterCommand> HeaterCommand::decode(char letter) {
    if (!protocol::isHeaterLetter(letter))
        return std::nullopt;
    return HeaterCommand{protocol::letterChannel(letter), protocol::letterSwitchesOn(letter)};
}

void CommandTally::count(char byte) {
    if (protocol::isHeaterLetter(byte))
        ++letters_[std::size_t(byte - protocol::firstLetter)];
    else
        ++others_;
}

void CommandTally::count(std::string_view bytes) {
    for (char byte : bytes)
        count(byte);
}

int64_t CommandTally::received(char letter) const {
    if (!protocol::isHeaterLetter(letter))
        return 0;
    return letters_[std::size_t(letter - protocol::firstLetter)];
}

std::string CommandTally::summary() const {
    std::string line;
    for (int i = 0; i < letterCount; ++i) {
        line += char(protocol::firstLetter + i);
        line += '=';
        line += std::to_string(letters_[std::size_t(i)]);
        line += ' ';
    }
    line += "other=" + std::to_string(others_);
    return line;
}
