// The message connection's record, shared by the connection and its send
// queue. Nothing outside net/msg reads it.
#pragma once

#include <cstdint>

#include "base/crypt/rc4.h"
#include "base/rtl/list.h"
#include "net/msg/msgconn.h"
#include "net/msg/msgdef.h"
#include "net/msg/msgplan.h"

inline constexpr uint32_t MSGCONN_CTRL_MAX_BYTES = 255;  // a control packet's u8 length
// Bytes the encoder may write past the end of a message's wire form (whole
// words of a field's last units); they are overwritten or never sent.
inline constexpr uint32_t MSGCONN_SEND_SLACK_BYTES = 16;

struct MsgConn {
    CW9xSocket* socket;
    MsgConnWriteProc write;  // used when there is no socket
    void* writeUser;
    uint32_t protocol;
    MsgChannel* channel;
    MsgPlanTable sendPlans;  // the channel's, looked up by id
    MsgPlanTable recvPlans;
    CListLink queueLink;  // in the queue's list while bytes wait
    MsgQueue* queue;

    // Receive parse state: resumable at any byte.
    const MsgRecvEntry* recvEntry;  // message being decoded, null between messages
    uint32_t recvCmd;               // index of the command word being decoded
    uint32_t recvStructCmd;         // index of the first item command word, 0 outside items
    uint32_t recvStructCount;       // items left, the current one included
    uint32_t recvFieldOffset;       // bytes (or words) of the current field already read
    uint32_t recvFieldBytes;        // wire bytes of the current variable field or string
    uint32_t recvFieldMaxBytes;     // its room in the record
    uint8_t recvScalar[4];          // a scalar being gathered
    uint32_t recvScalarBytes;       // bytes of it so far
    uint32_t recvPos;               // write position in the record
    int recvOk;                     // 0 once the input is broken, for good

    uint8_t ctrl[MSGCONN_CTRL_MAX_BYTES];  // a control packet being gathered
    uint32_t ctrlBytes;

    uint32_t sendBytes;  // bytes in sendBuffer, fewer than one segment between sends
    uint32_t idFlag;     // bit 15 when the next message carries it in its id, else 0
    uint32_t mode;
    MsgConnCallback callback;
    uint8_t key[MSGCONN_SEED_BYTES];  // key material until the key packet, then zero
    Rc4State recvCrypt;
    Rc4State sendCrypt;
    // A message is encoded whole after the bytes waiting, so the buffer has
    // room for the longest one past a segment; full segments go out at once.
    uint8_t sendBuffer[MSGCONN_SEND_BUFFER_BYTES + MSG_MAX_BUFFER_SIZE + MSGCONN_SEND_SLACK_BYTES];
    uint32_t recvBytes;  // room of recvRecord
    uint8_t* recvRecord;
    // The record is zero from this offset on: the room a message leaves
    // after its string or variable field needs zeroing only up to here.
    uint32_t recvClean;
};

// Lists conn at the end of the queue's connections with pending bytes.
void MsgQueueListConn(MsgQueue* queue, MsgConn* conn);
// Counts bytes read (counter 0) or written (counter 1) by the interactive
// context's connections, with the packet overhead.
void MsgPerfCountBlock(unsigned counter, uint32_t bytes);
