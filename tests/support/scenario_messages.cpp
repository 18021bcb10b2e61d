/*
 * Empties the scenario queue into a list of texts, in the order the messages come out, destroying
 * each message after its data has been read.
 */
#include "tests/support/scenario_messages.h"

#include "system/base/message_queue.h"

std::vector<std::string> take_scenario_messages()
{
    std::vector<std::string> taken;
    while (QueueMessage* m = SCN_Message_Queue_Get_Message()) {
        std::string text = "message " + std::to_string(m->command);
        if (m->data != nullptr)
            text += " (" + std::to_string(*static_cast<const int*>(m->data)) + ")";
        taken.push_back(text);
        message_queue_destroy_message(m);
    }
    return taken;
}
