// A finished generation reviewed in the chapter's text: the chapter as it
// is against the generated text, sentence by sentence (ReviewInPlace), in
// place of the text area. 全部采纳 writes the whole result through the
// usual apply path (snapshot first, as 采纳并替换全文); 按所选写入 writes the
// text as decided; 退出审阅 goes back to the waiting block after the text.
import { useBook } from '../../../../shared/book';
import { usePipeline } from '../../store/pipelineStore';
import { applyGeneration } from '../../store/generationActions';
import { workbenchUi } from '../../store/workbenchUi';
import { pendingGeneration } from '../../editor/pending';
import { useThrottledTask } from '../../editor/throttledTask';
import { ReviewBar, ReviewPieces, undoKey, useReview, type InPlaceProps as Props } from './ReviewInPlace';


/** The key of the generated result under review in this chapter, or null. */
export function useReviewedGeneration(chapterId: string): string | null {
  const projectId = useBook((s) => s.currentProjectId);
  const g = usePipeline((s) => s.generation);
  const task = useThrottledTask('generation');
  const reviewing = workbenchUi((s) => s.reviewingGeneration);
  const p = pendingGeneration(g, task, projectId, chapterId);
  return p && p.done && p.key === reviewing ? p.key : null;
}

export function GenerationReview(props: Props) {
  const projectId = useBook((s) => s.currentProjectId);
  const g = usePipeline((s) => s.generation);
  const task = useThrottledTask('generation');
  const p = pendingGeneration(g, task, projectId, props.chapterId);
  if (!p || !p.done) return null;
  return <Review key={p.key} {...props} genKey={p.key} result={p.text} />;
}

function Review({ content, result, genKey, style, className, write }: Props & { genKey: string; result: string }) {
  const review = useReview(content, result);
  const leave = () => workbenchUi.setState({ reviewingGeneration: null });
  // As the waiting block's accept: it leaves at once and comes back if the write is refused.
  const takeAll = () => {
    workbenchUi.setState({ dismissedGeneration: genKey, reviewingGeneration: null });
    void applyGeneration('replace').then((ok) => {
      if (!ok && workbenchUi.getState().dismissedGeneration === genKey) workbenchUi.setState({ dismissedGeneration: null });
    });
  };
  const writeChosen = async () => {
    await write(review.text());
    workbenchUi.setState({ dismissedGeneration: genKey, reviewingGeneration: null });
  };
  return (
    <div
      className={`${className} qn-text-composed`}
      style={style}
      data-testid="generation-review"
      aria-label="逐句审阅生成内容"
      tabIndex={-1}
      onKeyDown={undoKey(review)}
    >
      <ReviewBar
        review={review}
        takeAll={takeAll}
        write={() => void writeChosen()}
        extra={
          <button type="button" className="qn-btn" title="回到正文，生成内容仍在正文之后待采纳" onClick={leave}>
            退出审阅
          </button>
        }
      />
      <ReviewPieces review={review} />
    </div>
  );
}
