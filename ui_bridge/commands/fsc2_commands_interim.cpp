// Interim command handlers: each records its name and arguments and answers
// 0, until the command is built; the built ones replace their line here.
#include "ui_bridge/commands/fsc2_commands.h"

#include "system/base/interim_calls.h"

#include <string>

namespace {

// Joins the arguments with commas, so {"3", "title"} is recorded as "3,title". A comma inside an
// argument is not marked: "3,5" followed by "2" reads "3,5,2".
int record(const char* name, int argc, char** argv)
{
    std::string args;
    // Testing argv here makes a null array record an empty text instead of being read.
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (i > 0)
            args += ',';
        // Appending a null char pointer to a std::string is undefined, hence the placeholder.
        args += argv[i] != nullptr ? argv[i] : "(null)";
    }
    // The text is passed as an argument to "%s", so a percent sign sent by the movie is not taken
    // as a conversion.
    interim_call(name, "%s", args.c_str());
    return 0;
}

}  // namespace

// #name builds the recorded text from the function's own identifier, so the two cannot drift
// apart.
#define INTERIM_COMMAND(name) \
    int name(int argc, char** argv) { return record(#name, argc, argv); }

// These definitions match browser_fsc2_handler name for name. That table refers to each function,
// so a line removed here needs a definition elsewhere or the link fails.
INTERIM_COMMAND(EtcBrwSetNextStage)
INTERIM_COMMAND(EtcBrwSetPrevStage)
INTERIM_COMMAND(EtcBrwGetListString)
INTERIM_COMMAND(EtcBrwGetListString_DUAL)
INTERIM_COMMAND(EtcBrwGetListString_CUE)
INTERIM_COMMAND(EtcBrwGetTitleString)
INTERIM_COMMAND(EtcBrwGetCurIndex)
INTERIM_COMMAND(EtcBrwGetFolderNum)
INTERIM_COMMAND(EtcBrwGetType)
INTERIM_COMMAND(EtcBrwGetCurrentStep)
INTERIM_COMMAND(EtcBrwGetCurrentCategory)
INTERIM_COMMAND(EtcBrwSetInitialization2)
INTERIM_COMMAND(EtcBrwSetCategory)
INTERIM_COMMAND(EtcBrwGetListIsFolder)
INTERIM_COMMAND(EtcBrwGetIsCurrListCue)
INTERIM_COMMAND(EtcBrwGetCueSupport)
INTERIM_COMMAND(EtcBrwGetHaveFile)
INTERIM_COMMAND(EtcBrwPlayFolder)
INTERIM_COMMAND(EtcBrwCurListPLIndex)
INTERIM_COMMAND(EtcBrwCheckFileValid)
INTERIM_COMMAND(EtcBrwCueListPopupString)
INTERIM_COMMAND(EtcBrwDeleteAll)
INTERIM_COMMAND(EtcBrwDeleteSelection)
INTERIM_COMMAND(EtcBrwGetFavoriteListSize)
INTERIM_COMMAND(EtcBrwGetFavoriteListString)
INTERIM_COMMAND(EtcBrwAddFavoriteGroup)
INTERIM_COMMAND(EtcBrwChangeFavoriteGroupName)
INTERIM_COMMAND(EtcBrwMoveFavoriteEntry)
INTERIM_COMMAND(EtcBrwAddFavoriteSong)
INTERIM_COMMAND(EtcBrwIsFavoriteEntry)
INTERIM_COMMAND(EtcBrwSearchFind)
INTERIM_COMMAND(EtcBrwSearchListString)
INTERIM_COMMAND(EtcBrwSearchListPopupString)
INTERIM_COMMAND(EtcBrwSearchNextStage)
INTERIM_COMMAND(EtcBrwSearchSaveInfo)
INTERIM_COMMAND(EtcBrwSearchLoadInfo)
INTERIM_COMMAND(EtcKpdSetLanguage)
INTERIM_COMMAND(EtcKpdDeinit)
INTERIM_COMMAND(EtcKpdChnMatchString)
INTERIM_COMMAND(EtcKpdJpnInsertChar)
INTERIM_COMMAND(EtcKpdJpnDeleteChar)
INTERIM_COMMAND(EtcKpdJpnGetInputString)
INTERIM_COMMAND(EtcKpdJpnClearInputString)
