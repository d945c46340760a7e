#pragma once
// The console texts of the three programs, as the Shift_JIS bytes they are
// written in. Each Japanese text is given in a comment; a message that names a
// file is split around the name, which is written byte for byte between them.

#include <string_view>

namespace tildra::classic::messages {

// "-d と -e のどちらかを指定してください\n" (give either -d or -e)
inline constexpr std::string_view NEED_D_OR_E =
    "-d \x82\xc6 -e \x82\xcc\x82\xc7\x82\xbf\x82\xe7\x82\xa9\x82\xf0\x8e\x77\x92\xe8\x82\xb5\x82\xc4\x82\xad"
    "\x82\xbe\x82\xb3\x82\xa2\n";
// "不正なオプションです\n" (invalid option)
inline constexpr std::string_view INVALID_OPTION =
    "\x95\x73\x90\xb3\x82\xc8\x83\x49\x83\x76\x83\x56\x83\x87\x83\x93\x82\xc5\x82\xb7\n";
// "-d と -e は同時に指定できません\n" (-d and -e cannot be given together)
inline constexpr std::string_view D_AND_E_TOGETHER =
    "-d \x82\xc6 -e \x82\xcd\x93\xaf\x8e\x9e\x82\xc9\x8e\x77\x92\xe8\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
// "入力ファイル名がありません\n" (there is no input file name)
inline constexpr std::string_view NO_INPUT_NAME =
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";
// "出力ファイル名がありません\n" (there is no output file name)
inline constexpr std::string_view NO_OUTPUT_NAME =
    "\x8f\x6f\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";
// "        -d : 解凍, -e : 圧縮\n" (d: decompress, e: compress)
inline constexpr std::string_view USAGE_OPTIONS_LINE = "        -d : \x89\xf0\x93\x80, -e : \x88\xb3\x8f\x6b\n";

// A message about one file: before + name + after.
struct NamedMessage {
    std::string_view before;
    std::string_view after;
};

// "%s が見つかりません\n" (the file cannot be found)
inline constexpr NamedMessage NOT_FOUND{"", " \x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n"};
// "%s をオープンできません\n" (cannot open the file)
inline constexpr NamedMessage CANNOT_OPEN{
    "", " \x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n"};
// "%s は入力ファイルと同じファイルです\n" (the output is the input file itself)
inline constexpr NamedMessage SAME_AS_INPUT{
    "", " \x82\xcd\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6\x93\xaf\x82\xb6\x83\x74\x83\x40\x83\x43"
        "\x83\x8b\x82\xc5\x82\xb7\n"};
// "%s を読み込めません\n" (cannot read the file)
inline constexpr NamedMessage CANNOT_READ{"", " \x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n"};
// "%s に書き込めません\n" (cannot write the file)
inline constexpr NamedMessage CANNOT_WRITE{"", " \x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\n"};
// "%s は壊れています\n" (the file is damaged)
inline constexpr NamedMessage DAMAGED{"", " \x82\xcd\x89\xf3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7\n"};
// "<program> では処理できないファイルです %s\n" (a file this program cannot process);
// the program's name goes in front.
inline constexpr std::string_view REJECTED_MIDDLE =
    " \x82\xc5\x82\xcd\x8f\x88\x97\x9d\x82\xc5\x82\xab\x82\xc8\x82\xa2\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xb7 ";

}  // namespace tildra::classic::messages
