// Resource and control ids, shared by update.rc and the code.
#pragma once

#define IDD_PROGRESS 9
#define IDC_TICK_BAR 1001
#define IDC_OVERALL_BAR 1002
#define IDC_STATUS_LABEL 1003
// The payload commitment: a tag, then the digest of update.record (all zeros: none), written by
// the publisher's builder before signing.
#define IDR_PAYLOAD_COMMITMENT 20
// The licence's text (LICENSE), RCDATA.
#define IDR_LICENSE 21
