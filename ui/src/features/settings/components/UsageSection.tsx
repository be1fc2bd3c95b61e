// "用量与限额": the author's prices per model (no built-in list: prices
// change faster than releases), the daily limit in tokens or money, the
// memory build's limit per run, and today's use against them.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useModels } from '../../../shared/models';
import { invoke } from '../../../shared/bridge';
import { Field } from '../../../shared/fields';

type Limits = Awaited<ReturnType<typeof getLimits>>;
type Prices = Awaited<ReturnType<typeof getPrices>>;

const getLimits = () => invoke('get_usage_limits', {}, { quiet: true });
const getPrices = () => invoke('get_model_prices', {}, { quiet: true });

/** A limit typed by the author: empty clears it; anything else must be a positive number. */
export function parseLimit(text: string, integer: boolean): number | null | undefined {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n) || n <= 0) return undefined;
  return integer ? Math.round(n) : n;
}

function LimitInput({ label, value, integer, onSave }: { label: string; value: number | null; integer: boolean; onSave: (v: number | null) => void }) {
  const [text, setText] = useState(value === null ? '' : String(value));
  useEffect(() => setText(value === null ? '' : String(value)), [value]);
  return (
    <input
      className="qn-input qn-usage-input"
      aria-label={label}
      inputMode="decimal"
      placeholder="不限"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        const v = parseLimit(text, integer);
        if (v === undefined) setText(value === null ? '' : String(value));
        else if (v !== value) onSave(v);
      }}
    />
  );
}

function PriceRow({ model, price, onSave }: { model: string; price?: { input: number; output: number }; onSave: (p: { input: number; output: number } | null) => void }) {
  const [input, setInput] = useState(price ? String(price.input) : '');
  const [output, setOutput] = useState(price ? String(price.output) : '');
  const save = () => {
    if (input.trim() === '' && output.trim() === '') {
      if (price) onSave(null);
      return;
    }
    const i = Number(input || 0);
    const o = Number(output || 0);
    if (!Number.isFinite(i) || !Number.isFinite(o) || i < 0 || o < 0) return;
    if (!price || price.input !== i || price.output !== o) onSave({ input: i, output: o });
  };
  return (
    <tr>
      <td>{model}</td>
      <td>
        <input className="qn-input qn-usage-input" aria-label={`${model} 输入价格`} inputMode="decimal" value={input} placeholder="未填" onChange={(e) => setInput(e.target.value)} onBlur={save} />
      </td>
      <td>
        <input className="qn-input qn-usage-input" aria-label={`${model} 输出价格`} inputMode="decimal" value={output} placeholder="未填" onChange={(e) => setOutput(e.target.value)} onBlur={save} />
      </td>
    </tr>
  );
}

export function UsageSection() {
  const providers = useModels((s) => s.providers);
  const [limits, setLimits] = useState<Limits | null>(null);
  const [prices, setPrices] = useState<Prices | null>(null);
  const reload = useCallback(() => {
    getLimits().then(setLimits, () => undefined);
    getPrices().then(setPrices, () => undefined);
  }, []);
  useEffect(reload, [reload]);
  const models = useMemo(() => {
    const set = new Set<string>();
    for (const p of providers) {
      if (p.chat_model) set.add(String(p.chat_model));
      if (p.embed_model) set.add(String(p.embed_model));
    }
    for (const m of Object.keys(prices?.models ?? {})) set.add(m);
    return [...set].sort();
  }, [providers, prices]);
  if (!limits || !prices) return null;
  const money = (v: number | null) => (v === null ? '' : `${prices.currency}${v.toFixed(2)}`);
  const saveLimit = (key: 'dailyTokens' | 'dailyCost' | 'memoryBuildCost') => (v: number | null) =>
    void invoke('set_usage_limits', { [key]: v }, { failure: '保存失败' }).then(setLimits, () => undefined);
  const savePrice = (model: string) => (p: { input: number; output: number } | null) =>
    void invoke('set_model_prices', { models: { [model]: p } }, { failure: '保存失败' }).then(setPrices, () => undefined);
  return (
    <section className="qn-section qn-params" data-testid="usage-settings">
      <h2 className="qn-section-title">用量与限额</h2>
      <p className="qn-note">
        每次模型请求都会记下用量（服务未报告时按字数估算）。今日已用 {limits.today.tokens.toLocaleString('zh-CN')} tokens
        {limits.today.cost !== null ? `，约 ${money(limits.today.cost)}` : ''}
        {limits.reached ? `（已达上限：${limits.reason}）` : ''}。详见「统计」页。
      </p>
      <Field label="每日 tokens 上限" hint="达到后，建立记忆在下一章前暂停；生成前会先询问">
        <LimitInput label="每日 tokens 上限" value={limits.dailyTokens} integer onSave={saveLimit('dailyTokens')} />
      </Field>
      <Field label={`每日费用上限（${prices.currency}）`} hint="按下方价格计算，未填价格的模型不计费">
        <LimitInput label="每日费用上限" value={limits.dailyCost} integer={false} onSave={saveLimit('dailyCost')} />
      </Field>
      <Field label={`单次建立记忆费用上限（${prices.currency}）`} hint="一次建立记忆（含暂停后继续）的累计费用">
        <LimitInput label="单次建立记忆费用上限" value={limits.memoryBuildCost} integer={false} onSave={saveLimit('memoryBuildCost')} />
      </Field>
      <Field label="模型价格（每百万 tokens）" hint="价格由你按服务商当前价目填写，程序不内置价格">
        <div>
          <select
            className="qn-select"
            aria-label="货币"
            value={prices.currency}
            onChange={(e) => void invoke('set_model_prices', { currency: e.target.value }, { failure: '保存失败' }).then(setPrices, () => undefined)}
          >
            <option value="¥">¥ 人民币</option>
            <option value="$">$ 美元</option>
          </select>
          <table className="qn-usage-prices">
            <thead>
              <tr>
                <th>模型</th>
                <th>输入</th>
                <th>输出</th>
              </tr>
            </thead>
            <tbody>
              {models.map((m) => (
                <PriceRow key={`${m}:${prices.models[m]?.input}:${prices.models[m]?.output}`} model={m} price={prices.models[m]} onSave={savePrice(m)} />
              ))}
            </tbody>
          </table>
        </div>
      </Field>
    </section>
  );
}
