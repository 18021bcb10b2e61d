// Interim library requests: the build flow of messages 1 and 54 with the
// mode changes and the UI start; no screens, file-system kinds or lyrics
// thread (lyrics requests and resume points are only noted).
#include "system/scn_list.h"

#include "library/db.h"
#include "library/plist.h"
#include "system/diag.h"
#include "system/interim_calls.h"
#include "system/message_queue.h"
#include "system/scn_mode.h"
#include "system/scn_power.h"
#include "system/scn_state.h"
#include "ui_bridge/flash_host.h"

#include <atomic>
#include <cstdlib>

namespace {

// Carries a library build from request to UI start through two queued messages. Message 1 brings
// the option to a handler that changes the mode and starts the build; message 54 brings the end of
// the build to a handler that leaves the update mode and starts the launcher or shuts down. The
// flag declared here links one build to the next: once set, option 1 selects storage 1. The lyrics
// and resume calls stand apart from this flow and give fixed answers.
std::atomic<int> is_DB_valid{0};

}  // namespace

int SCN_DB_create(int option)
{
    interim_call("SCN_DB_create", "%d", option);
    // The handler runs from the queue after this call has returned, so the option needs heap
    // storage rather than a local variable. A failed allocation returns 0, and nothing is posted.
    int* data = static_cast<int*>(std::malloc(sizeof(int)));
    if (data == nullptr)
        return 0;
    *data = option;
    return SCN_Message_Queue_Add_Command(1, data, SCN_DB_process_DB_creation);
}

void SCN_DB_process_DB_creation(void* data)
{
    int option = data != nullptr ? *static_cast<int*>(data) : 0;
    interim_call("SCN_DB_process_DB_creation", "%d", option);
    if (get_state_ums_cable() == 0)
        return;
    int full_rescan = 0;
    // Options 3 and 4 drop the saved library data and then go on as option 0, which is why they
    // pass the range check below. Only 4 also asks for a full rescan.
    if (option == 3 || option == 4) {
        SCN_MODE_change(SCN_MODE_STANDBY);
        DB_remove_saved_FDB();
        DB_initialize_ID3_curr_info();
        full_rescan = option == 4 ? 1 : 0;
        option = 0;
    }
    SCN_MODE_change(SCN_MODE_DB_UPDATE);
    if (option < 0 || option > 2) {
        SCN_NOTE("invalid db create option (%d)!\n", option);
        return;
    }
    // Storage is 2 when the card state is 0, else 0, and option 1 replaces either with 1 once the
    // library is valid. The first four arguments below then become 0,1,1,2 for storage 0, 1,0,2,1
    // for storage 1 and 2,1,1,1 for storage 2.
    int storage = get_state_sdcard() == 0 ? 2 : 0;
    if (option == 1 && is_DB_valid.load() == 1)
        storage = 1;
    // After a failed start no completion handler can be counted on to leave the update mode, so
    // the music mode and the launcher are started here.
    if (DB_make_DB(storage, storage != 1 ? 1 : 0, storage != 1 ? 1 : 2, storage != 0 ? 1 : 2, full_rescan) != 0) {
        SCN_ERROR("making DB thread failed!\n");
        SCN_MODE_change(SCN_MODE_MUSIC);
        SCN_FLASH_start_launcher();
    }
}

int SCN_DB_DB_creation_complete()
{
    SCN_Message_Queue_Add_Command(54, nullptr, SCN_DB_process_DB_creation_complete);
    return 0;
}

void SCN_DB_process_DB_creation_complete(void*)
{
    interim_call("SCN_DB_process_DB_creation_complete");
    // The mode changes and the launcher depend on still being in update mode; the valid flag at
    // the end is set in either case.
    if (get_state_mode() == SCN_MODE_DB_UPDATE) {
        SCN_MODE_change(SCN_MODE_STANDBY);
        PLIST_job_after_db_creation();
        int application = get_state_application();
        if (application == 0 || application == 1) {
            set_state_application(1);
            SCN_MODE_change(SCN_MODE_MUSIC);
            SCN_FLASH_start_launcher();
        } else {
            // Application state 2 shuts down silently; a value outside 0 to 2 is logged first and
            // then shuts down as well.
            if (application != 2)
                SCN_ERROR("invalid application state (%d) \n", application);
            SCN_MODE_change(SCN_MODE_NONE);
            SCN_POWER_shutdown(SCN_POWER_POWEROFF);
        }
    }
    is_DB_valid.store(1);
}

void SCN_DB_set_is_DB_valid(int value) { is_DB_valid.store(value); }

int SCN_LIST_load_curr_resume_info(int mode, int* position, int* total)
{
    interim_call("SCN_LIST_load_curr_resume_info", "%d", mode);
    // Both outputs are zeroed although there is no saved position, so a caller that ignores the
    // result still reads defined values. Either pointer may be null.
    if (position != nullptr)
        *position = 0;
    if (total != nullptr)
        *total = 0;
    return 0;
}

int SCN_LYRICS_set_onoff(int on)
{
    interim_call("SCN_LYRICS_set_onoff", "%d", on);
    return -1;
}

int SCN_LYRICS_start(const char* path, int media_type)
{
    interim_call("SCN_LYRICS_start", "%s, %d", path != nullptr ? path : "(null)", media_type);
    return 0;
}

int SCN_LIST_reset_curr_resume_info(int mode)
{
    interim_call("SCN_LIST_reset_curr_resume_info", "%d", mode);
    return 0;
}

int SCN_LYRICS_stop()
{
    interim_call("SCN_LYRICS_stop");
    return -1;
}

int SCN_LYRICS_seek()
{
    interim_call("SCN_LYRICS_seek");
    return -1;
}

void SCN_LYRICS_clear_check_normally()
{
    interim_call("SCN_LYRICS_clear_check_normally");
}

int SCN_LYRICS_init()
{
    interim_call("SCN_LYRICS_init");
    return 9999;
}

int SCN_LYRICS_destroy()
{
    interim_call("SCN_LYRICS_destroy");
    return 0;
}
