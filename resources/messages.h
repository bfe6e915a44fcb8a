// Every text the player sees, in one place. The sources are UTF-8; the build turns these
// literals into code page 932 (-fexec-charset=CP932), so the bytes shown are Shift-JIS.
// Each carries its English gloss.
#pragma once

// "Information file info.txt not found"
#define MSG_NO_INFO_FILE "インフォメーションファイル info.txt がみつかりません"
// The same when the updater runs from an extractor's temporary folder: "... / It seems to have
//  been run from inside the compressed file. Extract all of its files first, then run update.exe
//  in the extracted folder"
#define MSG_NO_INFO_FILE_IN_ARCHIVE                                                     \
    MSG_NO_INFO_FILE "\n\n圧縮ファイルの中から直接実行されたようです。\n"                \
                     "すべてのファイルを展開してから、展開したフォルダーの update.exe を実行してください"
// "info.txt names no registry entry"
#define MSG_NO_REG_SETTING "info.txt に、レジストリーの指定がありません"
// "May the following directory be modified? / Location found: %s"
#define MSG_CONFIRM_DIRECTORY "以下のディレクトリーを修正してよろしいですか?\n発見した場所:%s"
#define CAPTION_CONFIRM "確認"  // "Confirmation"
#define MSG_ABORTED "中止しました"  // "Aborted"
#define CAPTION_ABORTED "中止"      // "Abort"
// "It cannot start twice, nor while the game is running"
#define MSG_ALREADY_RUNNING "二重起動及び、ゲーム動作中は起動できません"
// "File copying failed / In this state the game cannot be played correctly /
//  Please run the update program again"
#define MSG_COPY_FAILED \
    "ファイルのコピーに失敗しました\nこの状態ではゲームは正しく遊べません\n再度修正プログラムを実行してください"
#define CAPTION_COPY_FAILED "重大エラー"  // "Serious error"
// "%d files were modified or added. / The update completed normally"
#define MSG_REPORT_WITH_COUNT "%d個のファイルを修正又は追加しました。\nアップデートは正常に終了しました"
#define MSG_REPORT "アップデートは正常に終了しました"  // "The update completed normally"
#define CAPTION_REPORT "正常終了"                     // "Normal end"
#define CAPTION_ERROR_UPPER "ERROR"
#define CAPTION_ERROR_MIXED "Error"

// "%s is not installed", with the game's name between corner brackets
#define MSG_NOT_INSTALLED "「%s」がインストールされていません"
#define GAME_DEFAULT_NAME "ゲーム"  // "the game"

// Protected-file prompts: "The destination file is read-only / hidden / a system file;
// %s (its path); overwrite it (not recommended)?"
#define MSG_PROMPT_READ_ONLY "コピー先のファイルが読み取り専用になっています\n%s\n\n上書きしますか?"
#define CAPTION_PROMPT_READ_ONLY "読み取り専用です"  // "It is read-only"
#define MSG_PROMPT_HIDDEN "コピー先のファイルが隠しファイルになっています\n%s\n\n上書きしますか?"
#define CAPTION_PROMPT_HIDDEN "隠しファイルです"  // "It is a hidden file"
#define MSG_PROMPT_SYSTEM "コピー先のファイルはシステムファイルです\n%s\n\n上書きしますか(非推奨)?"
#define CAPTION_PROMPT_SYSTEM "システムファイルです"  // "It is a system file"

// Why a file could not be written; %s is its path. Shown with GAME_UNCHANGED below.
// "You have no right to write the following file / %s / Folders such as Program Files need an
//  administrator's rights: right-click this update program, choose 'Run as administrator' and run
//  it again"
#define MSG_CAUSE_ACCESS_DENIED \
    "次のファイルに書き込む権限がありません\n%s\n\nProgram Files の中などのフォルダーには管理者の権限が必要です。\n" \
    "この修正プログラムを右クリックし、「管理者として実行」を選んでもう一度実行してください"
#define CAPTION_CAUSE_ACCESS_DENIED "書き込む権限がありません"  // "No right to write"
// "The following file is in use by another program / %s / Close the game, its launcher and any
//  other program using this file, then run this program again"
#define MSG_CAUSE_IN_USE \
    "次のファイルは他のプログラムが使用中です\n%s\n\n" \
    "ゲームとそのランチャー、このファイルを使っている他のプログラムを終了してから、もう一度実行してください"
#define CAPTION_CAUSE_IN_USE "ファイルが使用中です"  // "The file is in use"
// "There is not enough free space on the disk / %s / Free at least %d MB more on drive %s, then
//  run this program again"
#define MSG_CAUSE_DISK_FULL \
    "ディスクの空き容量が足りません\n%s\n\nドライブ %s の空き容量をあと %d MB 以上増やしてから、もう一度実行してください"
// The same when the free space cannot be measured: "... Free more space, then run this program
//  again"
#define MSG_CAUSE_DISK_FULL_UNMEASURED \
    "ディスクの空き容量が足りません\n%s\n\n空き容量を増やしてから、もう一度実行してください"
#define CAPTION_CAUSE_DISK_FULL "空き容量が足りません"  // "Not enough free space"
// "The path is too long for Windows to handle this file / %s / Put the game in a folder with a
//  shorter path, then run this program again"
#define MSG_CAUSE_PATH_TOO_LONG \
    "パスが長すぎるため、Windows がこのファイルを扱えません\n%s\n\n" \
    "ゲームをもっと短いパスのフォルダーに置いてから、もう一度実行してください"
#define CAPTION_CAUSE_PATH_TOO_LONG "パスが長すぎます"  // "The path is too long"
// A file of the update whose full path, from the folder the update was unpacked in, is too long:
// "The path of the update program's folder is too long for Windows to read the following file /
//  %s / Move the update program's folder to a place with a shorter path (right under C:\, say),
//  then run it again / The game's files have not been changed"
#define MSG_CHECK_SOURCE_PATH_TOO_LONG                                                            \
    "修正プログラムのフォルダーのパスが長すぎるため、Windows が次のファイルを読めません\n%s\n\n" \
    "修正プログラムのフォルダーを、もっと短いパスの場所（C:\\ の直下など）に移してから、"        \
    "もう一度実行してください" GAME_UNCHANGED

// The same causes found before the first write, when nothing of the game has changed: the cause's
// text, then "The game's files have not been changed"; the copy-failure message does not follow.
#define GAME_UNCHANGED "\nゲームのファイルは変更していません"
#define MSG_CHECK_ACCESS_DENIED MSG_CAUSE_ACCESS_DENIED GAME_UNCHANGED
#define MSG_CHECK_IN_USE MSG_CAUSE_IN_USE GAME_UNCHANGED
#define MSG_CHECK_DISK_FULL MSG_CAUSE_DISK_FULL GAME_UNCHANGED
#define MSG_CHECK_PATH_TOO_LONG MSG_CAUSE_PATH_TOO_LONG GAME_UNCHANGED
#define MSG_CHECK_DISK_FULL_UNMEASURED MSG_CAUSE_DISK_FULL_UNMEASURED GAME_UNCHANGED
// A run with an administrator's rights still refused: "Even with an administrator's rights the
//  following file cannot be written / %s / Security software, Windows' 'Controlled folder access' or
//  the folder's permissions (which refuse administrators too) stop the write. Allow this update
//  program there, then run it again / The game's files have not been changed"
#define MSG_CHECK_ACCESS_DENIED_ELEVATED                                                              \
    "管理者の権限でも次のファイルに書き込めません\n%s\n\n"                                           \
    "セキュリティ ソフト、Windows の「コントロールされたフォルダー アクセス」、または管理者にも書き込みを" \
    "許さないフォルダーのアクセス許可が書き込みを止めています。そこでこの修正プログラムを許可してから、" \
    "もう一度実行してください" GAME_UNCHANGED
// "The game's folder lacks the following folder / %s / The game is not installed completely, or
//  this update is not for this game. Install the game again, then run this program again / ..."
#define MSG_CHECK_NO_FOLDER                                                                      \
    "ゲームのフォルダーに次のフォルダーがありません\n%s\n\n"                                    \
    "ゲームが正しくインストールされていないか、この修正プログラムがこのゲームのものではありません。" \
    "ゲームをインストールし直してから、もう一度実行してください" GAME_UNCHANGED
#define CAPTION_CHECK_NO_FOLDER "フォルダーがありません"  // "A folder is missing"
// "The game's folder has a folder of the same name as the following file / %s / This update
//  program is not for this game, or the game is not installed correctly. Install the game again,
//  then run this program again / ..."
#define MSG_CHECK_FOLDER_IN_PLACE                                                                \
    "ゲームのフォルダーに、次のファイルと同じ名前のフォルダーがあります\n%s\n\n"                  \
    "この修正プログラムがこのゲームのものではないか、ゲームが正しくインストールされていません。" \
    "ゲームをインストールし直してから、もう一度実行してください" GAME_UNCHANGED
#define CAPTION_CHECK_FOLDER_IN_PLACE "同じ名前のフォルダーがあります"  // "A folder of the same name exists"
// A file or folder of the update the copy could not read (a folder that cannot be listed, a name
// that cannot be converted, a path too long): "The following file or folder of this update program
// cannot be read / %s / Download the update program again, extract all of its files and run it
// again / The game's files have not been changed"
#define MSG_CHECK_UNREADABLE                                                                      \
    "修正プログラムの次のファイルまたはフォルダーを読み取れません\n%s\n\n"                      \
    "修正プログラムをもう一度ダウンロードし、すべてのファイルを展開してから実行してください" GAME_UNCHANGED
// A read-only, hidden or system file of the game while info.txt does not allow replacing such
// files: "The following file of the game is a %s (read-only file / hidden file / system file) /
//  %s / This update program is set not to overwrite such files. Change the file's attributes, or
//  ask the update's publisher / The game's files have not been changed"
#define MSG_CHECK_PROTECTED                                                                      \
    "ゲームの次のファイルは%sです\n%s\n\n"                                                    \
    "この修正プログラムは、このようなファイルを上書きしないように作られています。"               \
    "ファイルの属性を変更するか、修正プログラムの配布元にお問い合わせください" GAME_UNCHANGED
#define CAPTION_CHECK_PROTECTED "上書きできないファイルです"  // "A file that cannot be overwritten"
#define PROTECTED_READ_ONLY "読み取り専用ファイル"  // "read-only file"
#define PROTECTED_HIDDEN "隠しファイル"            // "hidden file"
#define PROTECTED_SYSTEM "システムファイル"        // "system file"
// Any other write that failed before the game changed: "The following file could not be written /
//  %s / Run this program again / The game's files have not been changed"
#define MSG_CHECK_WRITE_FAILED \
    "次のファイルを書き込めませんでした\n%s\n\nもう一度実行してください" GAME_UNCHANGED
#define CAPTION_CHECK_WRITE_FAILED "書き込めませんでした"  // "Could not be written"
// A protected-file prompt answered No: "The update was stopped / The game's files have not been
//  changed"
#define MSG_DECLINED "アップデートを中止しました" GAME_UNCHANGED
// An update a previous run left half put in place, found by the next run before anything else:
// "The previous run of an update program ended part way, so that update was finished / so the
//  game's files were put back as they were / %s (the game's folder)"
#define MSG_RECOVERED_FORWARD \
    "前回の修正プログラムの実行が途中で終わっていたため、そのときの更新を最後まで行いました\n%s"
#define CAPTION_RECOVERED_FORWARD "前回の更新を完了しました"  // "The previous update was finished"
#define MSG_RECOVERED_BACK \
    "前回の修正プログラムの実行が途中で終わっていたため、ゲームのファイルを元に戻しました\n%s"
#define CAPTION_RECOVERED_BACK "前回の更新を元に戻しました"  // "The previous update was undone"
// "The update a previous run left part way could be neither finished nor undone / %s (the file) /
//  Close the game, its launcher and any other program using this file, then run this program
//  again"
#define MSG_RECOVERY_FAILED                                                                       \
    "前回途中で終わった更新を完了することも、元に戻すこともできませんでした\n%s\n\n"            \
    "ゲームとそのランチャー、このファイルを使っている他のプログラムを終了してから、もう一度実行してください"
#define CAPTION_RECOVERY_FAILED "前回の更新を完了できません"  // "The previous update cannot be finished"

// Consent to an administrator's rights refused, or not to be had: "Changing the game's folder
//  needs an administrator's rights / %s / Run this update program again and answer 'Yes' when
//  Windows asks whether it may make changes (a standard user's account asks for an administrator's
//  password there) / The game's files have not been changed"
#define MSG_ELEVATION_REFUSED                                                                          \
    "ゲームのフォルダーを変更するには管理者の権限が必要です\n%s\n\n"                                  \
    "この修正プログラムをもう一度実行し、変更を許可するかを Windows が尋ねたら「はい」を選んでください" \
    "(標準ユーザーのアカウントでは管理者のパスワードを入力します)" GAME_UNCHANGED
#define CAPTION_ELEVATION_REFUSED "管理者の権限が必要です"  // "An administrator's rights are needed"

// The run with an administrator's rights could not be started for another cause than a refused
// consent: "The update program could not be started with an administrator's rights / %s (the
// game's folder) / %s (the system's error text) (error %d) / Restart the computer, then run this
// update program again / The game's files have not been changed"
#define MSG_ELEVATION_FAILED                                                       \
    "修正プログラムを管理者の権限で起動できませんでした\n%s\n\n%s（エラー %d）\n\n" \
    "パソコンを再起動してから、もう一度実行してください" GAME_UNCHANGED
// The update's folder (or the program) is on a drive the run with the rights cannot see (a
// network or substituted drive of this logon only): "The update program's folder is on a drive
// that cannot be read with an administrator's rights / %s / Copy the update program's folder to a
// folder on this computer (Downloads, say) and run it from there / ..."
#define MSG_ELEVATION_UNREACHABLE                                                             \
    "修正プログラムのフォルダーが、管理者の権限では読めないドライブにあります\n%s\n\n"       \
    "修正プログラムのフォルダーをこのパソコンのフォルダー（ダウンロードなど）にコピーし、"    \
    "そこから実行してください" GAME_UNCHANGED
// The run with the rights ended without one of this program's exit codes (ended from Task
// Manager, crashed): "The update program running with an administrator's rights stopped part way
// (exit code %s, in hexadecimal) / If it stopped before replacing the game's files, the game is as it was; if
// it stopped while replacing them, the next run finishes that first. Run this update program
// again"
#define MSG_ELEVATED_RUN_STOPPED                                                                 \
    "管理者の権限で動いていた修正プログラムが途中で終了しました（終了コード %s）\n\n"     \
    "ゲームのファイルを置き換える前に止まったときは、ゲームは元のままです。置き換えの途中で止まった" \
    "ときは、次の実行が最初にその置き換えを済ませます。もう一度実行してください"
#define CAPTION_ELEVATED_RUN_STOPPED "修正プログラムが終了しました"  // "The update program ended"

// Given to the system while the copy runs, for a logoff or shutdown to show: "Updating the game"
#define MSG_SESSION_END_BLOCK "ゲームを更新しています"

// The update checked against what the publisher built, before the copy; %s is the file's path
// in the update folder. "A file of this update program is missing / damaged / not part of this
// update; %s; download the update program again, extract all of its files and run it again. The
// game's files have not been changed."
#define PAYLOAD_ADVICE \
    "\n\n修正プログラムをもう一度ダウンロードし、すべてのファイルを展開してから実行してください。" GAME_UNCHANGED
#define MSG_PAYLOAD_MISSING "修正プログラムのファイルが足りません\n%s" PAYLOAD_ADVICE
#define MSG_PAYLOAD_DAMAGED "修正プログラムのファイルが壊れています\n%s" PAYLOAD_ADVICE
#define MSG_PAYLOAD_NOT_PART "修正プログラムに含まれないファイルがあります\n%s" PAYLOAD_ADVICE
#define CAPTION_PAYLOAD "修正プログラムが不完全です"  // "The update program is incomplete"
// Progress label while the update is checked: "Checking %s"
#define MSG_PROGRESS_CHECKING "確認中 %s"

// Progress label: "copy:%s", and on every tenth file "Copying %s"
#define MSG_PROGRESS_COPY "copy:%s"
#define MSG_PROGRESS_COPYING "コピー中 %s"

// Version gate. Refusal: the reason, an empty line, "Installed Ver X.YZ", "The versions that can
// be updated are the following", "Ver X.YZ ～ X.YZ".
#define MSG_VERSION_REFUSAL \
    "%s\n\nインストールVer%d.%d%d\nバージョンアップ可能なものは以下のものです\nVer%d.%d%d ～ %d.%d%d"
#define CAPTION_VERSION_REFUSAL "このバージョンはアップデートできません"  // "This version cannot be updated"
#define MSG_VERSION_TOO_OLD "バージョンが古いためアップデートできません"  // "The version is old, ..."
#define MSG_VERSION_NEWER "ゲームのほうがが新しいためアップデートの必要はありません"  // "The game is newer, ..."
// "Obtaining the game's version information failed"
#define MSG_VERSION_UNREADABLE "ゲームのバージョン情報が取得できませんでした"

// Name lists
#define CAPTION_FILE_NOT_FOUND "file not found"
#define MSG_NAMELIST_SIZE_ERROR "namelistエラー error=%d:%s size=%d"  // "Name list error"
#define CAPTION_NAMELIST_SIZE_ERROR "ftell"
#define MSG_NAMELIST_NO_MEMORY "メモリー不足にゃ"                      // "Out of memory"
#define MSG_NAMELIST_TOKEN_TOO_LONG "変数の長さに問題がありますにゃ"  // "A variable's length is wrong"
