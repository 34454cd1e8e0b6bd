import type { FrameActions, FrameFlags } from "../useDesktopFrame";
import type { DesktopRuntimeState } from "../types";

export interface PageProps {
  state: DesktopRuntimeState;
  actions: FrameActions;
  flags: FrameFlags;
}
