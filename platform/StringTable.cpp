/*
 * Maps each IDS_ number to a fixed message literal of static lifetime through a switch; an unknown
 * number yields an empty string, never null.
 */
#include "platform/StringTable.h"

const char* LoadStringResource(unsigned id) {
    switch (id) {
    case IDS_SOCKET_INIT_FAILED:
        return "Windows 소켓 초기화에 실패하였습니다.";
    case IDS_BAD_URL:
        return "연결할 URL 이 잘못되었습니다.";
    case IDS_CANNOT_CONNECT:
        return "서버에 접속할 수 없습니다.";
    case IDS_CONNECT_FAILED:
        return "서버 연결에 실패했습니다.";
    case IDS_SAVE_FAILED:
        return "다운로드 파일 저장실패";
    case IDS_MAINTENANCE:
        return "서버 점검중이거나, 서버에 접속을 할 수 없는 상태입니다.\n"
               "죄송합니다. 잠시 후에 다시 접속해주세요.";
    case IDS_PATCH_ERROR_REBOOT:
        return "패치 도중에 오류가 발생했습니다. 컴퓨터를 리붓후에 다시 실행바랍니다.";
    default:
        return "";
    }
}
