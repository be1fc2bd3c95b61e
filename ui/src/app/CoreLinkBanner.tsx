// The banner shown while the page has lost its core: it stays until the
// core answers this page again, and says what happened to the author's
// typing and what to do.
import { useCoreLink } from '../shared/coreLink';

export const CORE_LOST_TEXT =
  '灯芯文坊程序已停止运行，此页面暂时无法保存。之后输入的内容会暂存在本浏览器中，关闭页面也不会丢失；请重新启动灯芯文坊，在它打开的新页面中恢复这些内容。';
export const CORE_REPLACED_TEXT =
  '灯芯文坊已重新启动，此页面已失效，无法再保存。请改用程序新打开的页面（此页暂存的内容会在那里提供恢复），然后关闭此页面。';

export function CoreLinkBanner() {
  const state = useCoreLink((s) => s.state);
  if (state === 'up') return null;
  return (
    <div className="qn-core-lost" role="alert" data-testid="core-lost">
      {state === 'lost' ? CORE_LOST_TEXT : CORE_REPLACED_TEXT}
    </div>
  );
}
